/*
 * Names, creates and appends to the per-frame result files, using raw descriptors for binary
 * records and stdio streams for text lines. Creation comes first: the Create functions truncate
 * each file and store its path, and the later opens of the video record and index files fail if
 * nothing is there. WriteVideoResults then pops records from a VideoResultStream, drops those
 * outside the segment window and passes the rest to the binary, index, text and dead-pixel writers
 * in that order. Binary writers meet in appendRecord, which keeps records whole. The queue,
 * guarded by the stream's mutex, is the state shared between producer and writer.
 */
#include "ResultFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "vontrix/strings.h"

namespace vontrix::worker {
namespace {

// Creator results. kNotMade is a normal outcome for runs that do without the file, so callers test
// for kFailed rather than for anything but kCreated.
constexpr int kCreated = 1;
constexpr int kFailed = -1;
constexpr int kNotMade = 0;

// The converted buffer belongs to this function and is copied before it is freed. A null
// conversion gives an empty string.
std::u16string widen(const std::string& text) {
    std::u16string out;
    if (char16_t* wide = AnsiToUnicode(text.c_str())) {
        out = wide;
        Vontrix_FreeSystemString(wide);
    }
    return out;
}

// The file's name without its folder.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// O_TRUNC discards what an earlier run left under the same name, so this must not run once records
// have been appended.
int createEmpty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kFailed;
    ::close(fd);
    return kCreated;
}

// Creates a text file with its first line.
int createText(const std::string& path, const std::string& firstLine) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return kFailed;
    // fclose comes first in the condition below so the file is closed even when the line failed.
    // It also flushes the buffer, so its result counts as part of the write.
    const bool ok = std::fputs(firstLine.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok ? kCreated : kFailed;
}

// Appends size bytes as one record at the end of the file. A write that fails is cut back, and
// with a fixed record size (stride, 0: none) a record left half-written before is cut off
// first, so records stay whole and each starts at a multiple of the record size.
bool appendRecord(int fd, const void* data, size_t size, size_t stride) {
    if (fd < 0) return false;
    // The end is measured once and every later offset builds on it, so the file needs a single
    // writer at a time. The descriptor must not be in O_APPEND mode, because Linux then ignores
    // the offset given to pwrite.
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    // With a stride of 100 and 250 bytes in the file, the remainder is 50, so the file is cut to
    // 200 and the new record becomes number 2. A stride of 0 skips this and appends at the present
    // end.
    if (stride != 0 && end % off_t(stride) != 0) {
        end -= end % off_t(stride);
        if (::ftruncate(fd, end) != 0) return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // pwrite may take only part of the bytes, so the loop resumes at done. An interrupted call
        // is repeated; a result of 0 counts as failure, which also keeps the loop from spinning.
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, end + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            (void)::ftruncate(fd, end);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Decides the columns for both the header and the lines, so the two stay aligned; a change here
// moves both. Ids 1, 3 and 4 are present whatever the settings, and id must lie in 0..47.
bool csvColumn(const ResultRunInfo& run, int id) {
    return id == 1 || id == 3 || id == 4 || run.video_check_words[id] != 0;
}

// Column 0 is written without asking csvColumn, and id 1 always passes it, which matches the fixed
// start of the header. With no checks selected and columns 0, 1, 3 and 4 holding 7, 280, 0 and 1,
// the line is "7,280,0,1".
std::string videoCsvLine(const VontrixVideoFrameRecord& record, const ResultRunInfo& run) {
    std::string line;
    char value[32];
    std::snprintf(value, sizeof value, "%" PRId64, record.columns[0]);
    line += value;
    for (int id = 1; id < 48; ++id) {
        if (!csvColumn(run, id)) continue;
        // This column is hexadecimal without a prefix, so a reader must not parse it as decimal.
        // The unsigned cast shows a negative value as its bit pattern: -1 becomes
        // ffffffffffffffff.
        if (id == VONTRIX_COL_STILL_IMAGES)
            std::snprintf(value, sizeof value, ",%" PRIx64, uint64_t(record.columns[id]));
        else
            std::snprintf(value, sizeof value, ",%" PRId64, record.columns[id]);
        line += value;
    }
    return line + "\n";
}

// The frame's dead-pixel record when it has at least one position.
const DeadPixelRecord* deadPixelsOf(int64_t frame, const DeadPixelLookup& history) {
    // Calling an empty std::function throws, and callers may pass none, so the lookup is tested
    // first. The record stays owned by the history.
    const DeadPixelRecord* r = history ? history(frame) : nullptr;
    return r && r->count > 0 ? r : nullptr;
}

// The text goes in as an argument and not as the format, so a percent sign in it is printed as it
// is.
void logLine(const ResultRunInfo& run, const std::string& text) {
    if (!run.project_log.empty()) VontrixDebugOutput(run.project_log.c_str(), u"%hs", text.c_str());
}

}  // namespace

// For the name "clip", chunk 2 gives "clip_video_sub_2.bin" and a run that is not a chunk gives
// "clip_video.bin". The chunk number keeps parallel chunk runs from sharing a file; only the index
// name leaves it out.
std::string resultFilePath(const ResultRunInfo& run, const std::string& name, ResultFile kind) {
    const bool chunk = run.chunkRun();
    const std::string sub = chunk ? "_sub_" + std::to_string(run.chunk_index) : std::string();
    std::string ending;
    switch (kind) {
        case ResultFile::VideoBin:
            ending = chunk ? "_video" + sub + ".bin" : "_video.bin";
            break;
        case ResultFile::VideoInfo:
            ending = "_video.bin.info";
            break;
        case ResultFile::VideoCsv:
            ending = "_video" + (chunk ? sub : std::string()) + ".log";
            break;
        case ResultFile::AudioBin:
            ending = "_audio" + (chunk ? sub : std::string()) + ".bin";
            break;
        case ResultFile::AudioCsv:
            ending = "_audio" + (chunk ? sub : std::string()) + ".log";
            break;
        case ResultFile::DeadPixelCsv:
            ending = "_dead_pixel" + (chunk ? sub : std::string()) + ".log";
            break;
        case ResultFile::DeadPixelBin:
            ending = "_dead_pixel" + sub + ".bin";
            break;
        case ResultFile::HdrBin:
            ending = "_hdr" + sub + ".bin";
            break;
    }
    return run.output_folder + name + ending;
}

int CreateVideoLogfileBin(const std::string& name, const ResultRunInfo& run, std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::VideoBin);
    if (path) *path = p;
    // The path is already handed out, but a single-frame run returns before the file is registered
    // or truncated, so existing results survive.
    if (run.single_frame) return kNotMade;
    // A chunk's file is registered under the project's key, other runs' files under their own
    // result name.
    const std::string owner = run.chunkRun() ? run.project_key : name;
    Vontrix_SetLogfile(owner.c_str(), widen(baseName(p)).c_str(), VONTRIX_RESULT_VIDEO);
    return createEmpty(p);
}

int CreateVideoInfoLogfile(const std::string& name, const ResultRunInfo& run, std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::VideoInfo);
    if (path) *path = p;
    // Chunk runs write no index: the name is the main project's, which the coordinator fills.
    return run.single_frame || run.chunkRun() ? kNotMade : createEmpty(p);
}

int CreateVideoLogfileCsv(const ResultRunInfo& run, const std::string& name, std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::VideoCsv);
    if (path) *path = p;
    std::string header = "Frame Nr,Timestamp";
    // Starts at 2 because the fixed text already names columns 0 and 1. The order must match
    // videoCsvLine.
    for (int id = 2; id < 48; ++id)
        if (csvColumn(run, id)) header += std::string(",") + Vontrix_GetVideoCheckName(id);
    logLine(run, "Active Video Analysis Parameter: " + header);
    return createText(p, header + "\n");
}

int CreateDeadPixelLogfileCsv(const ResultRunInfo& run, const std::string& name,
                              std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::DeadPixelCsv);
    if (path) *path = p;
    return createText(p, "Frame#:(x,y);(x,y)...\n");
}

int CreateDeadPixelLogfileBin(const ResultRunInfo& run, const std::string& name,
                              std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::DeadPixelBin);
    if (path) *path = p;
    // Only chunk runs keep dead pixels in binary form; CreateVideoResultFiles gives other runs the
    // text file instead.
    return run.chunkRun() ? createEmpty(p) : kNotMade;
}

int CreateAudioLogfileBin(const ResultRunInfo& run, const std::string& name, std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::AudioBin);
    if (path) *path = p;
    // Unlike the video file, this one is registered under the project key in every run.
    Vontrix_SetLogfile(run.project_key.c_str(), widen(baseName(p)).c_str(), VONTRIX_RESULT_AUDIO);
    return createEmpty(p);
}

int CreateAudioLogfileCsv(const ResultRunInfo& run, const std::string& name, int channels,
                          std::string* path) {
    const std::string p = resultFilePath(run, name, ResultFile::AudioCsv);
    if (path) *path = p;
    std::string header = "AudioFrameNr,Timestamp";
    char column[64];
    // Channels form the outer loop and checks the inner one: all columns marked [0] come before
    // those marked [1]. WriteAudioResultCsv writes its values in the same order.
    for (int c = 0; c < channels; ++c)
        for (int id = 0; id < VONTRIX_AUDIO_CHECKS; ++id) {
            std::snprintf(column, sizeof column, ",%s[%d]", Vontrix_GetAudioCheckName(id), c);
            header += column;
        }
    logLine(run, "Audio Analysis Parameter: channels " + std::to_string(channels));
    return createText(p, header + "\n");
}

// Opens, writes and closes in one call, and reports success as 0 where the other creators use 1.
// An error from close counts as failure too.
int CreateHdrLogfileBin(const ResultRunInfo& run, const std::string& name,
                        const VontrixHdrStreamResults& results) {
    const std::string p = resultFilePath(run, name, ResultFile::HdrBin);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool ok = appendRecord(fd, &results, sizeof results, sizeof results);
    return ::close(fd) == 0 && ok ? 0 : -1;
}

int CreateVideoResultFiles(VideoResultStream& stream, const ResultRunInfo& run) {
    const std::string& name = stream.result_name;
    const int bin = CreateVideoLogfileBin(name, run, &stream.video_bin);
    const int info = CreateVideoInfoLogfile(name, run, &stream.video_info);
    CreateVideoLogfileCsv(run, name, &stream.video_csv);
    if (run.chunkRun())
        CreateDeadPixelLogfileBin(run, name, &stream.dead_pixel_bin);
    else
        CreateDeadPixelLogfileCsv(run, name, &stream.dead_pixel_csv);
    // Only the record and index files decide the result. A text file that could not be made does
    // not stop the run, and kNotMade counts as success.
    return bin == kFailed || info == kFailed ? kFailed : kCreated;
}

// Without create, a missing file is an error. With create it is made when absent, but existing
// records are kept because nothing is truncated.
int OpenResultFileBin(const std::string& path, bool create) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    return fd < 0 ? -1 : fd;
}

void CloseResultHandle(int fd) {
    if (fd >= 0) ::close(fd);
}

// Mode "a+" makes a missing file and puts every write at the end. An empty path means the stream
// has no such file and gives null.
FILE* OpenResultFileCsv(const std::string& path) {
    return path.empty() ? nullptr : std::fopen(path.c_str(), "a+");
}

bool CloseResultFile(FILE* file) {
    if (!file) return true;
    // Text lines wait in the stream's buffer: a full disk shows here.
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

bool WriteVideoResultBin(const VontrixVideoFrameRecord& record, int fd) {
    return appendRecord(fd, &record, sizeof record, sizeof record);
}

// Writes just the leading sizeof(VontrixFrameInfo) bytes of the record, so the record must begin
// with that layout. Reordering its first fields would change the index file.
bool WriteVideoInfoBin(const VontrixVideoFrameRecord& record, int fd) {
    return appendRecord(fd, &record, sizeof(VontrixFrameInfo), sizeof(VontrixFrameInfo));
}

int WriteAudioResultBin(AudioFrameResult& result, const std::string& path, int fd) {
    const unsigned channels =
        std::min<unsigned>(uint32_t(result.channels), VONTRIX_MAX_AUDIO_CHANNELS);
    VontrixAudioFrameRecord record{};
    record.head.frame_number = int32_t(result.frame_number);
    record.head.timestamp_ms = int32_t(result.timestamp_ms);
    record.head.extra = result.input_position;
    record.head.channels = uint8_t(result.channels);
    for (unsigned c = 0; c < channels; ++c) {
        // v points into the caller's result, so the clamping below changes it: -2000 in v[26]
        // becomes -1000 and 130 in v[28] becomes 100. For the text line to show the same values,
        // WriteAudioResultCsv must run after this function.
        int16_t* v = result.values[c];
        v[26] = std::clamp<int16_t>(v[26], -1000, 100);
        v[27] = std::clamp<int16_t>(v[27], -1000, 100);
        v[28] = std::clamp<int16_t>(v[28], 0, 100);
        VontrixAudioChannelBlock& b = record.channel[c];
        b.dbfs = v[0];
        b.mute = int8_t(v[1]);
        b.no_audio = int8_t(v[2]);
        b.clipping = int8_t(v[3]);
        b.sample_clipping = int8_t(v[4]);
        // Loudness takes values 5 to 8 and phase values 9 to 24. These positions are the check ids
        // that also order the text columns.
        for (int i = 0; i < 4; ++i) b.loudness[i] = v[5 + i];
        for (int i = 0; i < 16; ++i) b.phase[i] = int8_t(v[9 + i]);
        b.dominating_freq = v[25];
        b.true_peak = v[26];
        b.loudness_tp_max = v[27];
        b.audio_noise = v[28];
    }
    const size_t size = vontrix_audio_record_size(uint8_t(result.channels));
    // Stays -1 unless the file is opened here, so the close at the end leaves a descriptor passed
    // in by the caller open.
    int own = -1;
    if (fd < 0) {
        own = OpenResultFileBin(path);
        if (own < 0) return -1;
        fd = own;
    }
    // Audio records differ in size between files, so the file's own layout is not guessed here.
    const bool ok = appendRecord(fd, &record, size, 0);
    CloseResultHandle(own);
    return ok ? 1 : -1;
}

bool WriteVideoResultCsv(const VontrixVideoFrameRecord& record, FILE* file,
                         const ResultRunInfo& run, const std::string& path) {
    FILE* own = file ? nullptr : OpenResultFileCsv(path);
    FILE* out = file ? file : own;
    const bool ok = out && std::fputs(videoCsvLine(record, run).c_str(), out) >= 0;
    // The close stands first so that && cannot skip it after a failed write. With a caller's file,
    // own is null and the close reports success; a line still in that file's buffer can fail
    // later, when the caller closes it.
    return CloseResultFile(own) && ok;
}

int WriteAudioResultCsv(const AudioFrameResult& result, FILE* file) {
    if (!file) return 0;
    std::string line;
    char value[32];
    std::snprintf(value, sizeof value, "%" PRId64 ",%" PRId64, result.frame_number,
                  result.timestamp_ms);
    line += value;
    const unsigned channels =
        std::min<unsigned>(uint32_t(result.channels), VONTRIX_MAX_AUDIO_CHANNELS);
    for (unsigned c = 0; c < channels; ++c)
        for (int id = 0; id < VONTRIX_AUDIO_CHECKS; ++id) {
            std::snprintf(value, sizeof value, ",%d", result.values[c][id]);
            line += value;
        }
    line += "\n";
    return std::fputs(line.c_str(), file) >= 0 ? 1 : -1;
}

// The frame number only selects the record. The whole structure is written whatever its count,
// which keeps the record size fixed.
int WriteDeadPixelBin(int64_t frame, int fd, const DeadPixelLookup& history) {
    const DeadPixelRecord* r = deadPixelsOf(frame, history);
    if (!r) return 0;
    return appendRecord(fd, r, sizeof *r, sizeof *r) ? 1 : -1;
}

int WriteDeadPixelCsv(int64_t frame, FILE* file, const DeadPixelLookup& history,
                      const std::string& path) {
    const DeadPixelRecord* r = deadPixelsOf(frame, history);
    if (!r) return 0;
    std::string line;
    char part[48];
    std::snprintf(part, sizeof part, "%" PRId64 ":", frame);
    line += part;
    // At most 150 positions are printed. Each one ends with a semicolon, the last included: frame
    // 12 with two positions gives "12:(3,4);(5,6);".
    const int count = std::min(r->count, 150);
    for (int i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, "(%d,%d);", r->positions[i].x, r->positions[i].y);
        line += part;
    }
    line += "\n";
    FILE* own = file ? nullptr : OpenResultFileCsv(path);
    FILE* out = file ? file : own;
    const bool ok = out && std::fputs(line.c_str(), out) >= 0;
    return CloseResultFile(own) && ok ? 1 : -1;
}

int WriteVideoResults(VideoResultStream& stream, const ResultRunInfo& run,
                      const SegmentWindow& window, const DeadPixelLookup& history,
                      bool* segment_passed) {
    const bool chunk = run.chunkRun();
    const bool withIndex = run.processes_per_file == 0;
    // The required files are opened before anything is popped, so a failed open costs no records.
    const int bin = OpenResultFileBin(stream.video_bin);
    const int index = withIndex ? OpenResultFileBin(stream.video_info) : -1;
    if (bin < 0 || (withIndex && index < 0)) {
        CloseResultHandle(bin);
        CloseResultHandle(index);
        return -1;
    }
    // The text files are optional: a null stream just skips its lines. In chunk runs a dead-pixel
    // file that did not open matters only once a frame has positions, since the append then fails.
    FILE* csv = OpenResultFileCsv(stream.video_csv);
    const int deadBin = chunk ? OpenResultFileBin(stream.dead_pixel_bin, true) : -1;
    FILE* deadCsv = chunk ? nullptr : OpenResultFileCsv(stream.dead_pixel_csv);

    int result = 0;
    bool failed = false;
    while (!failed) {
        VontrixVideoFrameRecord record;
        // Each pop takes the lock anew, so records pushed during the drain are written too. It
        // ends when the queue is empty or aborted.
        if (!stream.pop(record)) break;
        const int64_t timestamp = record.columns[VONTRIX_COL_TIMESTAMP];
        if (window.contains(timestamp)) {
            // The index record follows its data record only: readers count frames by the index,
            // so it never names a record that is not there.
            failed = !WriteVideoResultBin(record, bin) ||
                     (withIndex && !WriteVideoInfoBin(record, index));
            if (!failed && csv) failed = !WriteVideoResultCsv(record, csv, run, stream.video_csv);
            if (!failed) {
                const int dead = chunk     ? WriteDeadPixelBin(record.columns[0], deadBin, history)
                                 : deadCsv ? WriteDeadPixelCsv(record.columns[0], deadCsv, history,
                                                               stream.dead_pixel_csv)
                                           : 0;
                failed = dead < 0;
            }
            result = 1;
        }
        // Also checked for records outside the window, since those are the ones that show its end
        // was passed. The flag is only ever set, so the caller must clear it beforehand.
        if (segment_passed && window.passed(timestamp)) *segment_passed = true;
    }
    CloseResultHandle(bin);
    CloseResultHandle(index);
    CloseResultHandle(deadBin);
    // Closing flushes the buffered lines, so an error here turns the result into -1 even though
    // the binary records were written.
    if (!CloseResultFile(csv)) failed = true;
    if (!CloseResultFile(deadCsv)) failed = true;
    return failed ? -1 : result;
}

}  // namespace vontrix::worker

// After abort, new records are dropped without notice.
void VideoResultStream::push(const VontrixVideoFrameRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_abort) m_queue.push_back(record);
}

bool VideoResultStream::pop(VontrixVideoFrameRecord& record) {
    // The lock is held only for the queue; files are touched outside it.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_abort || m_queue.empty()) return false;
    record = m_queue.front();
    m_queue.pop_front();
    return true;
}

size_t VideoResultStream::queued() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

// Ends the hand-over for good, as nothing here clears the flag. Records still waiting can no
// longer be popped, yet queued() goes on counting them, so a loop waiting for it to reach 0 would
// not end.
void VideoResultStream::abort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_abort = true;
}
