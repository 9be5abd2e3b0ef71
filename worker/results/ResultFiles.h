// The per-frame result files of a worker run in the project's output folder: their names,
// creation, and the writers of video, frame-index, audio and dead-pixel records and their
// comma-separated twins. Binary records are always written whole: a failed or short write is
// cut back, so record i of a file always starts at i x record size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "vontrix/records.h"
#include "vontrix/results.h"

#include "FrameBookkeeping.h"

namespace vontrix::worker {

// What the writers need to know of the run.
struct ResultRunInfo {
    std::string output_folder;  // ends with a separator
    std::string project_key;
    int32_t processes_per_file = 0;      // chunk count of the project; 0 = not chunked
    int32_t chunk_index = -1;            // this run's chunk, -1 for none or the main worker
    bool single_frame = false;           // single-frame runs leave the source's files alone
    int32_t video_check_words[48] = {};  // nonzero: the check runs (selects CSV columns)
    std::u16string project_log;          // project log for the parameter lines; empty: none

    bool chunkRun() const { return processes_per_file != 0 && chunk_index >= 0; }
};

enum class ResultFile {
    VideoBin,
    VideoInfo,
    VideoCsv,
    AudioBin,
    AudioCsv,
    DeadPixelCsv,
    DeadPixelBin,
    HdrBin
};

// Full path of a result file: output folder + result name + the ending of the kind.
std::string resultFilePath(const ResultRunInfo& run, const std::string& result_name,
                           ResultFile kind);

// Looks a frame up in the check engine's dead-pixel history; null when it is not there.
using DeadPixelLookup = std::function<const DeadPixelRecord*(int64_t frame)>;

}  // namespace vontrix::worker

// One analysed video stream: its result name, file paths and the queue of finished records.
struct VideoResultStream {
    int32_t stream_index = -1;
    std::string result_name;  // the video sub-stream key
    std::string video_bin, video_csv, dead_pixel_csv, dead_pixel_bin, video_info;

    // Queue of records waiting for the writer, in picture order.
    void push(const VontrixVideoFrameRecord& record);
    // Takes the oldest record; false when the queue is empty or aborted.
    bool pop(VontrixVideoFrameRecord& record);
    size_t queued() const;
    void abort();

  private:
    mutable std::mutex m_mutex;
    std::deque<VontrixVideoFrameRecord> m_queue;
    bool m_abort = false;
};

namespace vontrix::worker {

using ::VideoResultStream;

// Records are written in batches of more than this many.
constexpr size_t kVideoBatchThreshold = 24;

// Creators: each makes its file empty and closes it, copying the path into *path.
// Result 1, -1 when the file cannot be made, 0 when the run makes no such file.
int CreateVideoLogfileBin(const std::string& result_name, const ResultRunInfo& run,
                          std::string* path);
int CreateVideoInfoLogfile(const std::string& result_name, const ResultRunInfo& run,
                           std::string* path);
int CreateVideoLogfileCsv(const ResultRunInfo& run, const std::string& result_name,
                          std::string* path);
int CreateDeadPixelLogfileCsv(const ResultRunInfo& run, const std::string& result_name,
                              std::string* path);
int CreateDeadPixelLogfileBin(const ResultRunInfo& run, const std::string& result_name,
                              std::string* path);
int CreateAudioLogfileBin(const ResultRunInfo& run, const std::string& audio_name,
                          std::string* path);
int CreateAudioLogfileCsv(const ResultRunInfo& run, const std::string& audio_name, int channels,
                          std::string* path);
// Chunk runs: writes the chunk's HDR summary. Result 0, or -1.
int CreateHdrLogfileBin(const ResultRunInfo& run, const std::string& result_name,
                        const VontrixHdrStreamResults& results);

// Creates every video file of a stream and fills its paths (before the first record).
// Result 1, or -1 when the video record file or the index file cannot be made.
int CreateVideoResultFiles(VideoResultStream& stream, const ResultRunInfo& run);

// Opens an existing binary result file for reading and writing; -1 when it cannot.
int OpenResultFileBin(const std::string& path, bool create = false);
void CloseResultHandle(int fd);
FILE* OpenResultFileCsv(const std::string& path);
// Closes a text file; false when a line written to it was lost (a full disk shows here).
bool CloseResultFile(FILE* file);

// Binary writers: append one whole record at the end of the file. True when written.
bool WriteVideoResultBin(const VontrixVideoFrameRecord& record, int fd);
bool WriteVideoInfoBin(const VontrixVideoFrameRecord& record, int fd);
// Clamps TruePeak and Loudness TP Max to -1,000..100 and Audio Noise to 0..100 in place, then
// appends the record (opening path when fd is -1). Result 1, or -1.
int WriteAudioResultBin(AudioFrameResult& result, const std::string& path, int fd);
// Text writers. Without an open file the path is opened for the one line. False (-1) when the
// line could not be written; the dead-pixel writers give 0 for a frame without positions.
bool WriteVideoResultCsv(const VontrixVideoFrameRecord& record, FILE* file,
                         const ResultRunInfo& run, const std::string& path);
int WriteAudioResultCsv(const AudioFrameResult& result, FILE* file);
int WriteDeadPixelBin(int64_t frame, int fd, const DeadPixelLookup& history);
int WriteDeadPixelCsv(int64_t frame, FILE* file, const DeadPixelLookup& history,
                      const std::string& path);

// Drains the stream's queue into its files (only records inside the segment window).
// *segment_passed is set when a record lay past the window's end. Result -1 when the records
// cannot be written: the video record file or index file cannot be opened (records stay
// queued), or a write failed (the drain stops there; every record before it is whole in every
// file, and no index record names a missing data record). Else 1 when a record was written,
// 0 when none.
int WriteVideoResults(VideoResultStream& stream, const ResultRunInfo& run,
                      const SegmentWindow& window, const DeadPixelLookup& history,
                      bool* segment_passed);

}  // namespace vontrix::worker
