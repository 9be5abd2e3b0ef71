// The coordinator of a chunked project: the main project's worker decodes nothing, follows
// the chunk workers through the library, merges their video records into the main project's
// result files in order and renumbered, stops each chunk once its successor has taken over,
// and reports the combined progress and the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "checks/DeadPixelHistory.h"
#include "checks/SequenceChecks.h"
#include "vontrix/records.h"

struct InputState;
struct WorkerDecoder;
struct VideoResultStream;

constexpr int kMaxChunks = 8;
constexpr int kOverlapFrames = 25;

struct OverlapFrame {
    int32_t found = 0;  // 1 once the record was read
    VontrixVideoFrameRecord record{};
};

// Merge state of one chunk's video results.
struct ChunkStreamState {
    int32_t capture_count = 0;        // 25 once a capture passed the freeze test
    int32_t capture_timestamp = 0;    // low 32 bits of the last captured timestamp
    int64_t next_frame = 0;           // the chunk's next own record to append
    int64_t capture_frame = 0;        // the capture point (own numbering)
    int64_t search_frame = 0;         // own number where the search for the successor goes on
    int64_t main_start = -1;          // main number of its first appended record; -1 none yet
    int64_t meet = -1;                // own number equal to the successor's last reference
    int64_t last_appended = -1;       // own number of the record appended last
    int32_t overlap_frame_count = 0;  // references captured
    int64_t frame_offset = 0;         // main number minus own number
    int64_t dead_pixel_read = 0;      // next record of the chunk's dead-pixel file to examine
    int32_t has_valid_timestamp = 0;
    int32_t frame_rate[2] = {0, 0};  // numerator, denominator of the decoded video stream
    OverlapFrame overlap[kOverlapFrames];
};

struct ChunkRecord {
    std::string key;
    std::string video_bin;  // the chunk's own video record file
    int32_t progress = 0;
    int32_t is_finished = 0;
    int32_t is_running = 0;
    bool status_read = false;  // the last status call succeeded
    ChunkStreamState video_chunk;
};

struct ChunkResults {
    int32_t chunk_count = 0;
    ChunkRecord chunks[kMaxChunks];
    int64_t maxcll_sum = 0;       // column 46 of every appended record
    int32_t appended_frames = 0;  // records appended to the main files
    // Columns 31 and 32 depend on earlier frames: they are recomputed over the main numbering,
    // their state carried from chunk to chunk as one worker carries it from frame to frame.
    MosSeqState mos;
    DeadPixelHistory dead_pixels;
    int32_t dead_pixel_interval = 2;  // the project examines every n-th picture of its numbering
    std::set<int64_t> event_frames;   // main frames whose event images the project holds
};

// Waits of the coordinator; the environment may shorten them (tests do).
struct ChunkTimings {
    int poll_ms = 10000;         // VONTRIX_CHUNK_POLL_MS: longest wait for a chunk to move
    int stop_wait_ms = 2000;     // VONTRIX_CHUNK_STOP_WAIT_MS: after stopping a chunk
    int audio_wait_ms = 300000;  // VONTRIX_CHUNK_AUDIO_WAIT_MS: for the audio sub-project
    int finish_wait_ms = 10000;  // VONTRIX_CHUNK_FINISH_WAIT_MS: after reporting the end
    int idle_cycles = 6;         // VONTRIX_CHUNK_IDLE_CYCLES: polling periods without records
    // VONTRIX_CHUNK_FIRST_LOOK_MS: before the first look at the chunks; a late first look is
    // what a loaded machine gives (tests make it on purpose).
    int first_look_ms = 0;
    static ChunkTimings fromEnvironment();
};

// Runs the coordinator for the decoder's project; 1 once the project was reported finished.
int multi_process_viewer(InputState* is);

// Appends chunk c's new records to the main files (the stream's paths). 1 when the next
// chunk's overlap was recognised, 0 when records were appended and the chunk goes on, -1 when
// there was nothing new or a main file could not be opened.
int AppendVideo_ChunkLogfilesToMain(WorkerDecoder* d, const char* main_key, ChunkResults& r, int c,
                                    VideoResultStream& main);

// Chunk c's dead-pixel record file ("_dead_pixel_sub_N.bin"), opened for reading; -1 when
// there is none (the chunk found no dead pixel).
int OpenChunkDeadPixelFile(WorkerDecoder* d, int c);

// Merges the dead pixels of chunk c's own frame `chunk_frame`, delivered as main frame
// `main_frame`, into the project's history, and writes the frame's line of the main list
// (`list`, else the list at `list_path`). A chunk examines every picture; main frames off the
// project's interval repeat the positions examined last. Returns the repeat count of column 32.
int64_t AppendChunkDeadPixels(int64_t chunk_frame, int64_t main_frame, ChunkResults& r, int c,
                              int chunk_file, FILE* list, const std::string& list_path);

// Gives the event images of the frames chunk c delivered (own number -> main number) the
// project's frame numbers; those past the project's event image limit are removed.
void MoveChunkEventImages(WorkerDecoder* d, ChunkResults& r, int c,
                          const std::map<int64_t, int64_t>& delivered);

// Removes the chunks' event images that no merge took (pictures past a seam).
void RemoveChunkEventImages(WorkerDecoder* d, const ChunkResults& r);

// One step of the sequence-score smoothing over a record in main order: column 31 of a record
// that a full window of the chunk's own run scored (1..100) is scored again from column 30.
void RecomputeSequenceScore(ChunkResults& r, VontrixVideoFrameRecord& record);

// Joins the chunks' decoder-message logs into the main one, each chunk's entries renumbered and
// limited to the main frames it delivered. Returns 0.
int CombineErrorLogChunkResults(WorkerDecoder* d, const ChunkResults& r);

// Combines the chunks' CIE pictures into the main one, each pixel the brightest of the chunks'
// (pictures of another size than the first are left out). Returns 0.
int CombineCieChunkResults(WorkerDecoder* d, const ChunkResults& r);

// Merges the chunks' HDR sums ("_hdr_sub_N.bin") into the project's HDR stream record, frame
// numbers moved to the project's numbering, and averages them with the light levels of the
// stream's colour set-up. Returns the library's result, 0 when no chunk left a record.
int CombineHdrChunkResults(WorkerDecoder* d, const ChunkResults& r);

// The same join on explicit paths (the worker's folder layout aside).
void combineErrorLogs(const std::string& main_log, const std::string& chunk_log_base,
                      const ChunkResults& r);
