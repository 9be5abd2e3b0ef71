#include "ChunkCoordinator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerDecoder.h"
#include "FrameImageFile.h"
#include "FrameStoreTriggers.h"
#include "ResultFiles.h"
#include "RunColorTables.h"
#include "ColorLookupOf.h"
#include "ChunkWatch.h"
#include "VqaHelper.h"
#include "checks/DeadPixelCheck.h"
#include "checks/HdrStreamStatistics.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using vontrix::worker::ResultRunInfo;

namespace {

// Columns that differ between two analyses of the same picture by design: frame number,
// timestamp, seek address, the smoothed sequence score and the dead-pixel repeat count.
bool comparedColumn(int column) {
    return column != 0 && column != 1 && column != 5 && column != 31 &&
           column != VONTRIX_COL_DEAD_PIXEL;
}

constexpr int kSeekColumn = 5;
constexpr int kFreezeColumn = 8;
constexpr int kColorFramesColumn = 35;
constexpr int kMaxCllColumn = 46;
constexpr int kCaptureMinimum = 250;  // a chunk is captured once it has more records
constexpr int kFrozenCaptureLimit = 10;

int envInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return (*end == 0 && v >= 0 && v <= 86400000) ? static_cast<int>(v) : fallback;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string keyText(const char* key, size_t size) { return std::string(key, strnlen(key, size)); }

bool sameResults(const VontrixVideoFrameRecord& a, const VontrixVideoFrameRecord& b) {
    for (int c = 0; c < 48; ++c)
        if (comparedColumn(c) && a.columns[c] != b.columns[c]) return false;
    return true;
}

// A chunk's own video record file, opened for reading for as long as the object lives. The
// chunk's slot names that file only once its worker has started, so the path is built here.
class ChunkFile {
  public:
    ChunkFile(const ChunkRecord& chunk) : m_key(chunk.key) {
        m_fd = ::open(chunk.video_bin.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~ChunkFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;
    bool open() const { return m_fd >= 0; }
    // Reads record `index` (-2: the last one) through the library's record reader.
    bool read(int64_t index, VontrixVideoFrameRecord& out) const {
        uint8_t answer[1024];
        if (m_fd < 0 || Vontrix_GetFrameResultInternal(m_key.c_str(), index, VONTRIX_RESULT_VIDEO,
                                                       answer, 0, 0, m_fd) != 1)
            return false;
        std::memcpy(&out, answer, sizeof out);
        return true;
    }

  private:
    std::string m_key;
    int m_fd = -1;
};

// The number the next main record gets: the last main record's number plus one, 0 for an
// empty file (the first record is 0 itself, so "last + 1" holds there too).
int64_t nextMainNumber(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    const int64_t records = st.st_size / int64_t(sizeof(VontrixVideoFrameRecord));
    if (records == 0) return 0;
    VontrixVideoFrameRecord last;
    const off_t at = off_t(records - 1) * off_t(sizeof last);
    if (pread(fd, &last, sizeof last, at) != ssize_t(sizeof last)) return records;
    return last.columns[0] + 1;
}

// Reads a picture file (the chunks' CIE pictures) as packed 24-bit pixels; false when it does
// not load.
bool loadRgbPicture(const std::string& path, std::vector<uint8_t>& pixels, int& width,
                    int& height) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = false;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams > 0) {
        const AVCodecParameters* par = format->streams[0]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec && avcodec_parameters_to_context(codec, par) >= 0 &&
            avcodec_open2(codec, decoder, nullptr) >= 0 && av_read_frame(format, packet) >= 0 &&
            avcodec_send_packet(codec, packet) >= 0 && avcodec_receive_frame(codec, frame) >= 0) {
            width = frame->width;
            height = frame->height;
            pixels.assign(size_t(width) * size_t(height) * 3, 0);
            SwsContext* sws =
                sws_getContext(width, height, AVPixelFormat(frame->format), width, height,
                               AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {pixels.data()};
            const int dstStride[1] = {width * 3};
            ok = sws &&
                 sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dstStride) == height;
            sws_freeContext(sws);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return ok;
}

// Output folder and video result name of the main project: the start of its result file names.
std::string mainResultBase(WorkerDecoder* d) {
    const auto& guid = d->decoding_options().video_sub_guid;
    return d->output_folder + keyText(guid, sizeof guid);
}

ResultRunInfo mainRunInfo(WorkerDecoder* d) {
    ResultRunInfo run;
    const auto& opt = d->decoding_options();
    run.output_folder = d->output_folder;
    run.project_key = d->key;
    run.processes_per_file = opt.processes_per_file;
    run.chunk_index = -1;
    std::memcpy(run.video_check_words, d->vontrix_input_details->analysis_options.video.check_words,
                sizeof run.video_check_words);
    run.project_log = d->log_path16;
    return run;
}

// Reads a chunk's status into its record; false when it cannot be read.
// The cycles follow the chunks closely: only what changed since the last cycle is logged.
bool pollStatus(ChunkRecord& chunk, int i) {
    auto status = std::make_unique<VontrixProjectInfo>();
    const int32_t ret = Vontrix_GetStatus(chunk.key.c_str(), status.get());
    const bool wasRead = chunk.status_read;
    chunk.status_read = ret == 0;
    if (ret != 0) {
        if (wasRead || !chunk.is_finished)
            WorkerLog("CHUNK_BASED_ANALYSIS: Vontrix_GetStatus   chunk[%d]  ret = %d", i, ret);
        chunk.is_finished = 1;
        chunk.is_running = 0;
        return false;
    }
    const bool changed = !wasRead || chunk.progress != status->progress ||
                         chunk.is_finished != status->is_finished ||
                         chunk.is_running != status->is_running;
    chunk.progress = status->progress;
    chunk.is_finished = status->is_finished;
    chunk.is_running = status->is_running;
    ChunkStreamState& v = chunk.video_chunk;
    if (chunk.is_running) v.has_valid_timestamp = 0;
    const int32_t s = status->decoded_video_stream;
    if (v.frame_rate[1] == 0 && s >= 0 && s < VONTRIX_MAX_STREAMS) {
        v.frame_rate[0] = status->streams[s].frame_rate[0];
        v.frame_rate[1] = status->streams[s].frame_rate[1];
    }
    if (!changed) return true;
    WorkerLog("CHUNK_BASED_ANALYSIS: Vontrix_GetStatus   chunk[%d]  ret = %d", i, ret);
    WorkerLog("CHUNK_BASED_ANALYSIS: chunk_results.chunk[%d].progress = %d", i, chunk.progress);
    WorkerLog("CHUNK_BASED_ANALYSIS: chunk_results.chunk[%d].is_finished = %d", i,
              chunk.is_finished);
    WorkerLog("CHUNK_BASED_ANALYSIS: chunk_results.chunk[%d].is_running = %d", i, chunk.is_running);
    return true;
}

// Takes the 25 records before `cur` as the chunk's reference frames. A frame that cannot be
// read leaves the capture incomplete, to be taken again in a later cycle.
void capture(ChunkRecord& chunk, int i, int64_t cur) {
    ChunkStreamState& v = chunk.video_chunk;
    int found = 0;
    const ChunkFile file(chunk);
    for (int k = 0; k < kOverlapFrames; ++k) {
        OverlapFrame& f = v.overlap[k];
        f = OverlapFrame{};
        f.found = file.read(cur - kOverlapFrames + k, f.record) ? 1 : 0;
        WorkerLog("Vontrix_GetFrameResultInternal [%d] - frame_found: %d", k, f.found);
        found += f.found;
    }
    if (found < kOverlapFrames) return;
    v.capture_timestamp = static_cast<int32_t>(v.overlap[kOverlapFrames - 1].record.columns[1]);
    int frozen = 0;
    for (int k = 0; k < kOverlapFrames; ++k) {
        const int64_t* c = v.overlap[k].record.columns;
        WorkerLog("[%d] [Frame# %" PRId64 "] Freeze,Constant %" PRId64 ",%" PRId64 ",", k, c[0],
                  c[kFreezeColumn], c[kColorFramesColumn]);
        // A picture whose results equal its predecessor's is frozen too, whether or not the
        // freeze check runs: repeated pictures would match anywhere.
        const bool repeated = k > 0 && sameResults(v.overlap[k].record, v.overlap[k - 1].record);
        if (c[kFreezeColumn] == 100 || c[kColorFramesColumn] == 100 || repeated) ++frozen;
    }
    if (frozen > kFrozenCaptureLimit) {
        // Frozen pictures repeat elsewhere: they cannot tell where the chunks meet.
        WorkerLog("TOO MANY FREEZE EVENTS => NO SYNCING,");
        return;
    }
    v.overlap_frame_count = kOverlapFrames;
    v.capture_count = kOverlapFrames;
    if (i > 0) v.next_frame = v.capture_frame = cur;
    WorkerLog("OVERLAPPING FRAMES FOR chunk[%d]", i);
}

// Looks in a chunk's own records, from where the last search stopped up to `cur`, for the
// successor's reference frames in a row; the own number of the record equal to the last
// reference, -1 while they are not (yet) there.
int64_t findOverlap(const ChunkFile& source, ChunkStreamState& s, const ChunkStreamState& next,
                    int64_t cur) {
    const int n = next.overlap_frame_count;
    for (int64_t q = s.search_frame; q + n - 1 <= cur; ++q) {
        bool same = true;
        for (int k = 0; k < n && same; ++k) {
            VontrixVideoFrameRecord record;
            same = source.read(q + k, record) && sameResults(record, next.overlap[k].record);
        }
        if (same) return q + n - 1;
    }
    // Windows that end after `cur` are tried again once their records are there.
    s.search_frame = std::max(s.search_frame, cur - n + 2);
    return -1;
}

bool paused(const std::string& key) {
    int32_t state = STATUS_GET_PAUSE;
    return Vontrix_ProjectPause(key.c_str(), &state) == 0 && state == STATUS_PAUSE;
}

// Whether a chunk asked to stop has ended (or is gone).
bool chunkEnded(const std::string& key) {
    auto status = std::make_unique<VontrixProjectInfo>();
    return Vontrix_GetStatus(key.c_str(), status.get()) != 0 || !status->is_running ||
           status->is_finished;
}

void terminateChunk(const std::string& key, int index) {
    WorkerLog("Vontrix_Project_Terminate (Chunk: %d)", index);
    const int32_t ret = Vontrix_Project_Terminate(key.c_str());
    WorkerLog("ret: %d", ret);
}

void stopAndTerminate(const std::string& key, int index, const ChunkTimings& t) {
    int32_t request = STATUS_STOP;
    if (Vontrix_ProjectStopAnalysis(key.c_str(), &request) == 0) {
        // A stopped chunk still writes its last frames and its HDR and CIE results: it is
        // ended only once it has finished, or when the wait is over.
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(t.stop_wait_ms);
        while (std::chrono::steady_clock::now() < end && !chunkEnded(key)) sleepMs(20);
    }
    terminateChunk(key, index);
}

}  // namespace

ChunkTimings ChunkTimings::fromEnvironment() {
    ChunkTimings t;
    t.poll_ms = envInt("VONTRIX_CHUNK_POLL_MS", t.poll_ms);
    t.stop_wait_ms = envInt("VONTRIX_CHUNK_STOP_WAIT_MS", t.stop_wait_ms);
    t.audio_wait_ms = envInt("VONTRIX_CHUNK_AUDIO_WAIT_MS", t.audio_wait_ms);
    t.finish_wait_ms = envInt("VONTRIX_CHUNK_FINISH_WAIT_MS", t.finish_wait_ms);
    t.idle_cycles = envInt("VONTRIX_CHUNK_IDLE_CYCLES", t.idle_cycles);
    t.first_look_ms = envInt("VONTRIX_CHUNK_FIRST_LOOK_MS", t.first_look_ms);
    return t;
}

int AppendVideo_ChunkLogfilesToMain(WorkerDecoder* d, const char* main_key, ChunkResults& r, int c,
                                    VideoResultStream& main) {
    ChunkRecord& chunk = r.chunks[c];
    ChunkStreamState& s = chunk.video_chunk;
    ChunkStreamState* next = c + 1 < r.chunk_count ? &r.chunks[c + 1].video_chunk : nullptr;

    const int bin = vontrix::worker::OpenResultFileBin(main.video_bin);
    const int index = vontrix::worker::OpenResultFileBin(main.video_info);
    const ChunkFile source(chunk);
    auto closeAll = [&] {
        vontrix::worker::CloseResultHandle(bin);
        vontrix::worker::CloseResultHandle(index);
    };
    if (bin < 0 || index < 0 || !source.open()) {
        closeAll();
        return -1;
    }
    VontrixVideoFrameRecord newest;
    int64_t cur = source.read(-2, newest) ? newest.columns[0] : -1;
    // A running chunk may have written a frame's video record but not yet its dead-pixel
    // record: its newest frame waits for the next merge.
    if (chunk.is_running && !chunk.is_finished) --cur;
    int64_t number = nextMainNumber(bin);
    if (cur >= s.next_frame)
        WorkerLog("AppendVideo_ChunkLogfilesToMain: chunk[%d] next_frame=%" PRId64
                  " cur_src_framenum=%" PRId64 " main=%" PRId64,
                  c, s.next_frame, cur, number);

    // The successor's reference frames are looked for in all of this chunk's own records, also
    // those it delivered before: the two captures are taken whenever the polling sees the
    // chunks, so the successor's may lie before this chunk's own capture point.
    if (s.meet < 0 && next && next->capture_count > 0) {
        s.meet = findOverlap(source, s, *next, cur);
        if (s.meet >= 0)
            WorkerLog(
                "AppendVideo_ChunkLogfilesToMain: chunk[%d] meets chunk[%d] at own frame %" PRId64,
                c, c + 1, s.meet);
    }
    // Records next_frame .. last are copied, both included: all there are until the successor
    // is met, then up to the hand-over.
    int64_t last = cur;
    bool handover = false;
    if (s.meet >= 0) {
        // The successor began decoding in the middle of the input: the seek address (two key
        // frames back) is its own only once it has passed three key frames. It takes over at
        // the first picture where its seek address equals this chunk's.
        const ChunkRecord& successor = r.chunks[c + 1];
        const ChunkFile other(successor);
        VontrixVideoFrameRecord otherNewest;
        const int64_t otherCur = other.read(-2, otherNewest) ? otherNewest.columns[0] : -1;
        const bool ownEnded = !chunk.is_running || chunk.is_finished;
        const bool otherEnded = !successor.is_running || successor.is_finished;
        const int64_t first = std::max(s.meet, s.next_frame - 1);
        int64_t q = first;
        for (;; ++q) {
            const int64_t p = next->capture_frame + (q - s.meet);  // the successor's q + 1
            VontrixVideoFrameRecord mine, theirs;
            if (q + 1 > cur && ownEnded) {
                handover = true;  // this chunk has delivered all it has
                break;
            }
            if (p > otherCur) {
                // A chunk that has ended goes on alone rather than wait for a slow successor.
                if (ownEnded) continue;
                // A successor that ended before its seek address became its own delivers
                // its pictures all the same, with the seek addresses it has.
                if (otherEnded) {
                    handover = true;
                    q = first;
                }
                break;
            }
            if (q + 1 > cur) break;  // the next merge looks further
            if (!source.read(q + 1, mine) || !other.read(p, theirs) ||
                mine.columns[kSeekColumn] == theirs.columns[kSeekColumn]) {
                handover = true;
                break;
            }
        }
        last = q;
    }
    if (!handover && last < s.next_frame) {
        closeAll();
        return -1;
    }
    if (s.main_start < 0) {
        s.main_start = number;
        s.frame_offset = number - s.next_frame;
    }

    const ResultRunInfo run = mainRunInfo(d);
    FILE* csv = vontrix::worker::OpenResultFileCsv(main.video_csv);
    FILE* deadList = vontrix::worker::OpenResultFileCsv(main.dead_pixel_csv);
    const int deadFile = OpenChunkDeadPixelFile(d, c);
    int appended = 0;
    bool writeFailed = false;
    std::map<int64_t, int64_t> delivered;  // own frame number -> main frame number
    for (int64_t pos = s.next_frame; pos <= last; ++pos) {
        s.next_frame = pos + 1;  // an unreadable record is passed over, never read twice
        VontrixVideoFrameRecord record;
        if (!source.read(pos, record)) continue;
        record.columns[0] = number;
        RecomputeSequenceScore(r, record);
        if (d->vontrix_input_details->analysis_options.video.check_words[VONTRIX_COL_DEAD_PIXEL])
            record.columns[VONTRIX_COL_DEAD_PIXEL] =
                AppendChunkDeadPixels(pos, number, r, c, deadFile, deadList, main.dead_pixel_csv);
        // The timestamp stays the chunk's own: it is the picture's presentation time in the
        // input, the same that one worker over the whole input writes.
        r.maxcll_sum += record.columns[kMaxCllColumn];
        ++r.appended_frames;
        if (!vontrix::worker::WriteVideoResultBin(record, bin) ||
            !vontrix::worker::WriteVideoInfoBin(record, index)) {
            writeFailed = true;
            break;
        }
        vontrix::worker::WriteVideoResultCsv(record, csv, run, main.video_csv);
        delivered[pos] = number;
        s.last_appended = pos;
        ++number;
        ++appended;
    }
    MoveChunkEventImages(d, r, c, delivered);
    vontrix::worker::CloseResultFile(csv);
    vontrix::worker::CloseResultFile(deadList);
    vontrix::worker::CloseResultHandle(deadFile);
    closeAll();
    if (writeFailed) {
        WorkerLog("AppendVideo_ChunkLogfilesToMain: writing the main result files failed");
        Vontrix_SetError(main_key, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE, 0);
        return -1;
    }
    if (!handover) return appended > 0 ? 0 : -1;
    // The successor goes on after the picture this chunk delivered last: past its capture
    // point by as many pictures as this chunk delivered beyond the references.
    next->next_frame = next->capture_frame + (s.next_frame - 1 - s.meet);
    next->main_start = number;
    next->frame_offset = number - next->next_frame;
    return 1;
}

namespace {

constexpr int kFrameNumberDigits = 16;  // "_%016" of the event image names

// Calls back with (name, own frame number, the rest after the number) for each event image of
// chunk c in the output folder.
void forEachChunkImage(
    WorkerDecoder* d, int c,
    const std::function<void(const std::string&, int64_t, const std::string&)>& visit) {
    const auto& guid = d->decoding_options().video_sub_guid;
    const std::string start = keyText(guid, sizeof guid) + ChunkImagePrefix(c) + "_";
    if (start.size() <= 1) return;
    std::vector<std::string> names;
    if (DIR* dir = opendir(d->output_folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > start.size() + kFrameNumberDigits && name.starts_with(start))
                names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) {
        const std::string digits = name.substr(start.size(), kFrameNumberDigits);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        visit(name, std::stoll(digits), name.substr(start.size() + kFrameNumberDigits));
    }
}

}  // namespace

void MoveChunkEventImages(WorkerDecoder* d, ChunkResults& r, int c,
                          const std::map<int64_t, int64_t>& delivered) {
    if (delivered.empty()) return;
    const auto& guid = d->decoding_options().video_sub_guid;
    const std::string base = d->output_folder + keyText(guid, sizeof guid) + "_";
    const int32_t limit = d->vontrix_input_details->analysis_options.video.max_event_images;
    forEachChunkImage(d, c, [&](const std::string& name, int64_t own, const std::string& rest) {
        const auto it = delivered.find(own);
        if (it == delivered.end()) return;  // a picture another chunk delivers
        const std::string from = d->output_folder + name;
        // One worker stores the images of as many events as the project allows.
        if (!r.event_frames.count(it->second) && int64_t(r.event_frames.size()) >= limit) {
            ::unlink(from.c_str());
            return;
        }
        r.event_frames.insert(it->second);
        char number[32];
        std::snprintf(number, sizeof number, "%0*" PRId64, kFrameNumberDigits, it->second);
        if (std::rename(from.c_str(), (base + number + rest).c_str()) != 0)
            WorkerLog("CHUNK_BASED_ANALYSIS: the event image %s cannot be renamed", name.c_str());
    });
}

void RemoveChunkEventImages(WorkerDecoder* d, const ChunkResults& r) {
    for (int c = 0; c < r.chunk_count; ++c)
        forEachChunkImage(d, c, [&](const std::string& name, int64_t, const std::string&) {
            ::unlink((d->output_folder + name).c_str());
        });
}

int OpenChunkDeadPixelFile(WorkerDecoder* d, int c) {
    ResultRunInfo own = mainRunInfo(d);
    own.chunk_index = c;
    const auto& guid = d->decoding_options().video_sub_guid;
    const std::string path = vontrix::worker::resultFilePath(
        own, keyText(guid, sizeof guid), vontrix::worker::ResultFile::DeadPixelBin);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int64_t AppendChunkDeadPixels(int64_t chunk_frame, int64_t main_frame, ChunkResults& r, int c,
                              int chunk_file, FILE* list, const std::string& list_path) {
    ChunkStreamState& s = r.chunks[c].video_chunk;
    // The chunk writes a record only for frames with dead pixels, in frame order: records
    // before this frame belong to frames that never reached the main files.
    DeadPixelRecord record{};
    bool found = false;
    while (chunk_file >= 0) {
        DeadPixelRecord next;
        const off_t at = off_t(s.dead_pixel_read) * off_t(sizeof next);
        if (pread(chunk_file, &next, sizeof next, at) != ssize_t(sizeof next)) break;
        if (next.frame_number > chunk_frame) break;
        if (next.frame_number == chunk_frame) {
            record = next;
            found = true;
            break;
        }
        ++s.dead_pixel_read;
    }
    // The chunk examined every picture; the project examines those of its own interval, and
    // the pictures between repeat the positions examined last, as one worker's do.
    const bool examined =
        main_frame % std::max(1, r.dead_pixel_interval) == 0 && (!found || record.examined != 0);
    if (!examined) record = DeadPixelRecord{};
    record.examined = examined ? 1 : 0;
    record.frame_number = int32_t(main_frame);
    r.dead_pixels.vqa_push_dead_pixel_history(record);
    const int64_t repeats = r.dead_pixels.vqa_count_dead_pixel_repeats(record);
    const vontrix::worker::DeadPixelLookup newest = [&r](int64_t frame) {
        const DeadPixelRecord* e = r.dead_pixels.Entry(0);
        return e && e->frame_number == frame ? e : nullptr;
    };
    // A line for every frame whose positions (its own or repeated) are not empty.
    vontrix::worker::WriteDeadPixelCsv(main_frame, list, newest, list_path);
    return repeats;
}

void RecomputeSequenceScore(ChunkResults& r, VontrixVideoFrameRecord& record) {
    int64_t& score = record.columns[VONTRIX_VIDEO_CHECK_MOS_SEQ];
    // Outside 1..100 the chunk's run did not score the frame (the check is off, or the frame
    // ended the input before a full window): one worker leaves those as they are too.
    if (score < 1 || score > 100) return;
    r.mos.current = r.mos.copy = int32_t(record.columns[VONTRIX_VIDEO_CHECK_PICTURE_QUALITY]);
    static const int32_t weight = std::make_unique<VqaHelper>()->m_sequence_weight;
    r.mos = vqa_calc_mos_seq(r.mos, weight);
    score = r.mos.sequence;
}

void combineErrorLogs(const std::string& mainLog, const std::string& chunkBase,
                      const ChunkResults& r) {
    std::ofstream out(mainLog, std::ios::trunc);
    for (int i = 0; i < r.chunk_count; ++i) {
        std::ifstream in(chunkBase + std::to_string(i) + ".log");
        if (!in) break;
        const ChunkStreamState& v = r.chunks[i].video_chunk;
        if (v.main_start < 0) break;  // nothing of this chunk reached the main files
        // The chunk delivered the main frames from its start up to its successor's start.
        const int64_t offset = v.frame_offset;
        const int64_t from = v.main_start;
        int64_t to = INT64_MAX;
        if (i + 1 < r.chunk_count && r.chunks[i + 1].video_chunk.main_start >= 0)
            to = r.chunks[i + 1].video_chunk.main_start;
        std::string line;
        bool first = true, keep = true;
        while (std::getline(in, line)) {
            if (first) {
                first = false;
                if (i == 0) out << line << "\n";
                continue;
            }
            const size_t hash = line.find('#');
            char* end = nullptr;
            const long long n =
                hash == std::string::npos ? 0 : std::strtoll(line.c_str() + hash + 1, &end, 10);
            if (hash != std::string::npos && end && end != line.c_str() + hash + 1) {
                const int64_t frame = n + offset;
                if (frame >= to) break;
                keep = frame >= from;
                if (keep) out << "Frame# " << frame << "\n";
            } else if (keep) {
                out << line << "\n";
            }
        }
    }
}

int CombineErrorLogChunkResults(WorkerDecoder* d, const ChunkResults& r) {
    const std::string base = mainResultBase(d);
    combineErrorLogs(base + ".ERROR.log", base + ".ERROR_sub_", r);
    return 0;
}

int CombineCieChunkResults(WorkerDecoder* d, const ChunkResults& r) {
    const std::string base = mainResultBase(d);
    std::vector<uint8_t> combined, picture;
    int width = 0, height = 0;
    for (int i = 0; i < r.chunk_count; ++i) {
        int w = 0, h = 0;
        if (!loadRgbPicture(base + "_sub_" + std::to_string(i) + "_Cie.png", picture, w, h))
            continue;
        if (combined.empty()) {
            combined = picture;
            width = w;
            height = h;
        } else if (w == width && h == height) {  // a picture of another size is left out
            for (size_t k = 0; k < combined.size(); ++k)
                combined[k] = std::max(combined[k], picture[k]);
        }
    }
    if (combined.empty()) return 0;
    if (vontrix::worker::SaveFrameImage(combined.data(), width * 3, width, height,
                                        base + "_Cie.png", vontrix::worker::kFrameImagePng) != 0)
        WorkerLog("CHUNK_BASED_ANALYSIS: the combined CIE picture cannot be written");
    return 0;
}

int CombineHdrChunkResults(WorkerDecoder* d, const ChunkResults& r) {
    const VontrixDecodingOptions& opt = d->decoding_options();
    const std::string name = keyText(opt.video_sub_guid, sizeof opt.video_sub_guid);
    const ResultRunInfo run = mainRunInfo(d);
    VontrixHdrStreamResults stream{};
    bool any = false;
    for (int i = 0; i < r.chunk_count; ++i) {
        ResultRunInfo own = run;
        own.chunk_index = i;
        // A chunk that delivered no frame has no place in the project's numbering.
        if (r.chunks[i].video_chunk.main_start < 0) continue;
        VontrixHdrStreamResults chunk{};
        std::ifstream in(
            vontrix::worker::resultFilePath(own, name, vontrix::worker::ResultFile::HdrBin),
            std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(&chunk), sizeof chunk)) continue;
        if (!any) {
            // Colour space, transfer and depth are the stream's: the first chunk's.
            stream.colourspace = chunk.colourspace;
            stream.colourtransfer = chunk.colourtransfer;
            stream.bit_depth = chunk.bit_depth;
            any = true;
        }
        vqa_merge_hdr_stream_paramter(stream, chunk, r.chunks[i].video_chunk.frame_offset);
    }
    if (!any) return 0;
    // The coordinator decodes nothing: its light-level table comes from the colour and depth
    // the first chunk found, as each chunk built its own.
    vontrix::worker::InitColorMatricesFromCodes(d, stream.colourspace, stream.colourtransfer,
                                                stream.bit_depth);
    const ColorLookupView lookup = ColorLookupOf(vontrix::worker::RunColorTables(stream.bit_depth));
    vqa_calc_avg_hdr_stream_paramter(
        stream, LightLevelTable{lookup.luminance, lookup.luminance_entries, lookup.black_code,
                                lookup.white_code});
    const int rc = Vontrix_SetHdrStreamResults(d->key, &stream);
    if (rc != 0) WorkerLog("CHUNK_BASED_ANALYSIS: Vontrix_SetHdrStreamResults () failed: %d", rc);
    return rc;
}

int multi_process_viewer(InputState* is) {
    WorkerDecoder* d = &m_vontrix_decoder;
    const VontrixDecodingOptions& opt = d->decoding_options();
    const ChunkTimings t = ChunkTimings::fromEnvironment();
    const std::string mainKey = d->key;

    auto r = std::make_unique<ChunkResults>();
    r->chunk_count = std::min<int32_t>(opt.processes_per_file, kMaxChunks);
    DeadPixelSettings deadPixels;
    deadPixels.single_frame = opt.qc_paramter_settings[QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK];
    r->dead_pixel_interval = deadPixels.interval();
    const int C = r->chunk_count;
    VideoResultStream main;
    main.result_name = keyText(opt.video_sub_guid, sizeof opt.video_sub_guid);
    ResultRunInfo run = mainRunInfo(d);
    for (int i = 0; i < C; ++i) {
        ChunkRecord& chunk = r->chunks[i];
        chunk.key = keyText(opt.chunk_guids[i], sizeof opt.chunk_guids[i]);
        ResultRunInfo own = run;
        own.chunk_index = i;
        chunk.video_bin = vontrix::worker::resultFilePath(own, main.result_name,
                                                          vontrix::worker::ResultFile::VideoBin);
    }
    const std::string audioKey =
        C < 5 ? keyText(opt.chunk_guids[C], sizeof opt.chunk_guids[C]) : std::string();

    if (vontrix::worker::CreateVideoResultFiles(main, run) < 0) {
        WorkerLog("CHUNK_BASED_ANALYSIS: the main result files cannot be made");
        Vontrix_SetError(mainKey.c_str(), VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE, 2);
        return 0;
    }

    bool failed = false;
    auto fail = [&](const char* why, int j) {
        WorkerLog("CHUNK_BASED_ANALYSIS: chunk[%d] %s", j, why);
        failed = true;
    };

    std::vector<WatchedChunk> watched;
    for (int i = 0; i < C; ++i) watched.push_back({r->chunks[i].key, r->chunks[i].video_bin});
    // The chunks not yet merged, stopped and terminated.
    auto unmerged = [&](int from) {
        return std::vector<WatchedChunk>(watched.begin() + std::min(from, C), watched.end());
    };
    const auto idleLimit = std::chrono::milliseconds(int64_t(t.poll_ms) * t.idle_cycles);
    bool idle = false;  // chunk j had nothing new in the last cycle
    // Whether each chunk has written a record: a chunk still opening its input on a loaded
    // machine is not one that stopped delivering.
    std::vector<bool> delivered(static_cast<size_t>(C), false);
    auto idleSince = std::chrono::steady_clock::now();  // first of those cycles

    // Chunks whose part is merged, asked to stop: each is terminated once it has ended, while
    // the merge goes on with its successor.
    std::vector<int> stopping;
    auto terminateEnded = [&] {
        std::erase_if(stopping, [&](int k) {
            if (!chunkEnded(r->chunks[k].key)) return false;
            terminateChunk(r->chunks[k].key, k);
            return true;
        });
    };

    int j = 0, completed = 0;
    int32_t reported = -1;
    std::vector<ChunkSignal> marked;
    bool moved = true;  // the last cycle changed the merge: the next one follows at once
    bool more = C > 0;
    sleepMs(t.first_look_ms);
    while (more) {
        // A cycle follows as soon as a chunk has moved since the last one began; the polling
        // period is only the longest wait, for chunks that do nothing at all.
        if (!moved) WaitForChunkChange(unmerged(j), marked, std::chrono::milliseconds(t.poll_ms));
        moved = false;
        marked = ReadChunkSignals(unmerged(j));
        terminateEnded();
        if (paused(mainKey)) {  // the chunks are paused with the project
            idle = false;
            continue;
        }
        // A chunk reads 100 once its own stretch is read, while it still analyses on to where
        // its successor takes over: 100 is the project's only when the merge is done.
        int32_t lowest = 99;
        for (int i = 0; i < C; ++i) {
            ChunkRecord& chunk = r->chunks[i];
            if (i < j) continue;  // merged, stopped and terminated
            if (pollStatus(chunk, i) && chunk.progress < lowest) lowest = chunk.progress;
            VontrixVideoFrameRecord newest;
            const bool found = ChunkFile(chunk).read(-2, newest);
            if (!found) continue;
            delivered[static_cast<size_t>(i)] = true;
            const int64_t cur = newest.columns[0];
            // Chunks at or before the merge position keep their place in the merge.
            if (i > j && chunk.video_chunk.overlap_frame_count == 0 && cur > kCaptureMinimum)
                capture(chunk, i, cur);
        }

        ChunkRecord& J = r->chunks[j];
        const bool hasNext = j + 1 < C;
        const bool jEnded = J.is_finished || !J.is_running;
        bool nextReady = true;
        if (hasNext) {
            const ChunkRecord& N = r->chunks[j + 1];
            nextReady = N.video_chunk.capture_count != 0 || N.is_finished || !N.is_running;
        }
        if (nextReady) {
            const int res = AppendVideo_ChunkLogfilesToMain(d, mainKey.c_str(), *r, j, main);
            if (res == 1) {
                WorkerLog("CHUNK_BASED_ANALYSIS: overlap_found_video==1");
                int32_t request = STATUS_STOP;
                const int32_t ret = Vontrix_ProjectStopAnalysis(J.key.c_str(), &request);
                WorkerLog("Vontrix_ProjectStopAnalysis (Chunk: %d) ret: %d", j, ret);
                stopping.push_back(j);
                ++j;
                ++completed;
                moved = true;
                idle = false;
            } else if (res == 0) {
                // A chunk that has ended may have more to give at once, or nothing: either way
                // there is no move of it to wait for.
                moved = jEnded;
                idle = false;
            } else if (jEnded) {
                // Chunk j delivered all it ever will.
                ++completed;
                moved = true;
                if (!J.is_finished || !J.status_read) fail("ended before its part was analysed", j);
                if (!hasNext) {
                    more = false;
                } else if (!J.is_finished) {
                    stopAndTerminate(J.key, j, t);
                    ++j;
                } else if (r->chunks[j + 1].video_chunk.capture_count != 0) {
                    // Nowhere in its records are the successor's: where the successor goes
                    // on is unknown, and its records would repeat or leave out pictures. The
                    // result ends with this chunk's.
                    fail("reached its end without meeting its successor's frames", j);
                    more = false;
                } else {
                    // The successors never had enough frames to capture, so chunk j ran through
                    // to the end of the input: its records cover theirs.
                    for (int k = j + 1; k < C; ++k) stopAndTerminate(r->chunks[k].key, k, t);
                    completed = C;
                    more = false;
                }
            } else if (!delivered[static_cast<size_t>(j)]) {
                idle = false;  // it ends the wait by its first record or by its end
            } else {
                const auto now = std::chrono::steady_clock::now();
                if (!idle) idleSince = now;
                idle = true;
                if (now - idleSince > idleLimit) {
                    WorkerLog("CHUNK_BASED_ANALYSIS: no_new_data_counter_video==%d",
                              t.idle_cycles + 1);
                    fail("delivered no new records", j);
                    more = false;
                }
            }
        }
        if (completed >= C || j >= C) more = false;

        if (lowest != reported) {
            printf("\n\nTotal Progress: %d\n\n", lowest);
            auto audio = std::make_unique<VontrixProjectInfo>();
            if (!audioKey.empty() && Vontrix_GetStatus(audioKey.c_str(), audio.get()) == 0)
                printf("\nAudio Progress: %d\n\n", audio->progress);
            fflush(stdout);
            Vontrix_SetProgress(mainKey.c_str(), 0, lowest);
            WorkerLog("CHUNK_BASED_ANALYSIS: Vontrix_SetProgress (%d)", lowest);
            reported = lowest;
        }
    }

    // A stopped chunk writes its CIE picture and HDR sums as it leaves.
    for (int k : stopping) stopAndTerminate(r->chunks[k].key, k, t);
    WorkerLog("CHUNK_BASED_ANALYSIS: CombineCieChunkResults");
    CombineCieChunkResults(d, *r);
    WorkerLog("CHUNK_BASED_ANALYSIS: CombineErrorLogChunkResults");
    CombineErrorLogChunkResults(d, *r);
    for (int k = j; k < C; ++k) stopAndTerminate(r->chunks[k].key, k, t);
    // Images of pictures that no chunk delivered to the project (past a seam) are not its.
    RemoveChunkEventImages(d, *r);
    // After every chunk has ended: a stopped chunk writes its HDR sums as it leaves.
    WorkerLog("CHUNK_BASED_ANALYSIS: CombineHdrChunkResults");
    CombineHdrChunkResults(d, *r);

    auto audio = std::make_unique<VontrixProjectInfo>();
    auto audioEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.audio_wait_ms);
    bool audioRead = false;
    const std::vector<WatchedChunk> audioWatch{{audioKey, std::string()}};
    while (
        !audioKey.empty() && (audioRead = Vontrix_GetStatus(audioKey.c_str(), audio.get()) == 0) &&
        !audio->is_finished && audio->is_running && std::chrono::steady_clock::now() < audioEnd) {
        WorkerLog(
            "CHUNK_BASED_ANALYSIS: Video Chunks finished ===> waiting for Audio... "
            "audio_status.is_finished (%d) ... audio_status (%d%%)",
            0, audio->progress);
        // Until the audio sub-project moves (its progress, its end), at most 2 s.
        const auto before = std::chrono::steady_clock::now();
        WaitForChunkChange(audioWatch, ReadChunkSignals(audioWatch),
                           std::chrono::milliseconds(std::min(t.stop_wait_ms, 2000)));
        // A paused project's audio waits with it: the pause does not count.
        if (paused(mainKey)) audioEnd += std::chrono::steady_clock::now() - before;
    }
    // The audio sub-project's results are the project's audio results: one that died, ended
    // with an error or never finished leaves them incomplete.
    int32_t failure = VONTRIX_RESULT_ERROR_PREMATURE_END_OF_ANALYSIS;
    if (audioRead &&
        (!audio->is_finished ||
         (audio->error != 0 && audio->error != VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND))) {
        WorkerLog("CHUNK_BASED_ANALYSIS: the audio sub-project ended without its results (%d)",
                  audio->error);
        if (audio->error != 0) failure = audio->error;
        failed = true;
    }
    if (failed) {
        // A missing stretch is never reported as a whole analysis.
        Vontrix_SetError(mainKey.c_str(), failure, 0);
    } else {
        Vontrix_SetProgress(mainKey.c_str(), r->appended_frames, 100);
    }
    Vontrix_SetIsFinished(mainKey.c_str(), 1);
    sleepMs(t.finish_wait_ms);
    WorkerLog("Vontrix_SetIsFinished ()");
    (void)is;
    return 1;
}
