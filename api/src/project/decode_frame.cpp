// On-demand frame images: the decode list of a project and the requests that fill it. The
// decoder worker (a single-frame decoder project) takes the entries off the list again.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/LogFile.h"
#include "platform/Process.h"
#include "project/project_table.h"
#include "project/single_frame_start.h"
#include "project/worker_process.h"
#include "vontrix/decode_frame.h"

using namespace vontrix::project;

namespace {

// Makes images of single frames on request, with files as the link between the processes.
// Vontrix_DecodeFrame looks the frames up in the analysis results, appends those lacking an image
// to a list file and starts a decoder if no suitable one runs. The decoder fetches its work with
// Vontrix_GetNextFrame2decode, which marks the entry as taken. No message reports completion: both
// sides just test whether the image files exist, so the names built in existingImages must match
// those the decoder writes. A file lock keeps the list consistent between processes.
constexpr uint32_t kImageBits =
    VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB | VONTRIX_STORE_WAVE | VONTRIX_STORE_CIE_FRAME;
// Counts the frames after the first, so one request covers at most 51.
constexpr int kMaxMultipleFrames = 50;
constexpr int kResetAttempts = 100;
constexpr auto kResetPause = std::chrono::milliseconds(2);
constexpr auto kPollPause = std::chrono::milliseconds(10);
// Passed in multiple_frames, this asks for an emptied list; the clamp turns it into 0 further
// frames, so such a request handles one frame.
constexpr int kMultipleFramesResetList = -2;

std::string videoSubGuid(VontrixProjectSlot& s) {
    return keyText(decodingOptions(s).video_sub_guid);
}

// The name depends on the folder and the video stream, not on the project key, so a project and
// its decoder reach the same list if both values agree.
std::string listPath(VontrixProjectSlot& s) { return outputFolder(s) + videoSubGuid(s) + ".list"; }

void logTo(VontrixProjectSlot& s, const char* format, ...) {
    // Longer messages are cut to 511 characters, which matters for logged paths.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    vontrix::platform::appendLogLine(outputFolder(s) + "decodeFrame.txt", line);
}

const char* extensionOf(uint32_t mode) {
    // JPEG wins when both format bits are set.
    if (mode & VONTRIX_STORE_JPEG) return ".jpg";
    if (mode & VONTRIX_STORE_PNG) return ".png";
    return ".bmp";
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The input can be read again: an image sequence, a web address or an existing file.
bool inputAvailable(const VontrixProjectSlot& s) {
    std::string input = toUtf8(s.input, VONTRIX_PATH_CHARS);
    std::string lower = input;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The ending is searched anywhere in the lower-cased name and no file is tested, because a
    // sequence name can be a pattern such as shot_%06d.DPX that exists under no such name.
    for (const char* sequence : {".dpx", ".tiff", ".tif", ".exr"})
        if (lower.find(sequence) != std::string::npos) return true;
    if (lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0) return true;
    // Tests the name as given, not the lower-cased copy, since file names here are case-sensitive.
    return fileExists(input);
}

// Bit set of the requested images of frame that exist; names into the request when asked.
// A name too long for its field is left empty and counts as missing, never cut into another.
uint32_t existingImages(VontrixProjectSlot& s, int64_t frame, uint32_t mode,
                        VontrixDecodeFrameRequest* names) {
    // At least 16 digits, padded with zeros: frame 1234 gives _0000000000001234. The longest
    // 64-bit number with sign, underscore and terminator takes 22 characters.
    char number[24];
    std::snprintf(number, sizeof number, "_%016" PRId64, frame);
    const std::string base = outputFolder(s) + videoSubGuid(s) + number;
    struct Kind {
        uint32_t bit;
        const char* suffix;
    };
    static const Kind kKinds[] = {
        {VONTRIX_STORE_FRAME, "_Frame"},
        {VONTRIX_STORE_THUMB, "_Thumb"},
        {VONTRIX_STORE_WAVE, "_Wave"},
        {VONTRIX_STORE_CIE_FRAME, "_Cie"},  // no name field: the caller builds the same name
    };
    // Runs parallel to kKinds, so both need the same order. A null entry means that no name is
    // wanted or that the kind has no field.
    char16_t* fields[] = {names ? names->frame_file_name : nullptr,
                          names ? names->thumb_file_name : nullptr,
                          names ? names->wave_file_name : nullptr, nullptr};
    // Starts from the whole mode and clears only missing kinds, so the format bits survive and a
    // result equal to mode means that everything is there. Frame, thumb and JPEG with no thumb
    // file returns frame and JPEG.
    uint32_t existing = mode;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        if (!(mode & kKinds[k].bit)) continue;
        const std::string path = base + kKinds[k].suffix + extensionOf(mode);
        const std::u16string wide = toWide(path);
        const bool fits = wide.size() < VONTRIX_IMAGE_NAME_CHARS;
        // The name is filled in whether or not the file exists yet, so the caller learns where a
        // pending image will appear.
        if (fields[k]) setWide(fields[k], VONTRIX_IMAGE_NAME_CHARS, fits ? wide : u"");
        if (!fits) logTo(s, "image name too long, skipped: %s", path.c_str());
        if (!fits || !fileExists(path)) existing &= ~kKinds[k].bit;
    }
    return existing;
}

// Holds an open decode list with an exclusive lock, so that appends and hand-outs by several
// processes never interleave within an entry.
class LockedList {
  public:
    LockedList(const std::string& path, int flags) : m_fd(::open(path.c_str(), flags, 0644)) {
        // The lock call blocks until other holders are done. If it fails, the file is closed
        // again, so ok() means both open and locked.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) close();
    }
    ~LockedList() { close(); }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;
    bool ok() const { return m_fd >= 0; }
    bool read(off_t at, VontrixDecoderListEntry& e) const {
        // A short read counts as failure. That ends the scans at the end of the file, and an
        // incomplete last entry is treated as the end and overwritten by the next append.
        return ::pread(m_fd, &e, sizeof e, at) == static_cast<ssize_t>(sizeof e);
    }
    bool write(off_t at, const VontrixDecoderListEntry& e) const {
        return ::pwrite(m_fd, &e, sizeof e, at) == static_cast<ssize_t>(sizeof e);
    }

  private:
    void close() {
        if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
        m_fd = -1;
    }
    int m_fd;
};

// Truncates while holding the lock, so no reader or writer is in the middle of an entry. Failed
// attempts add up to about 200 ms of pauses, besides the time spent waiting for the lock.
int32_t resetList(VontrixProjectSlot& s) {
    const std::string path = listPath(s);
    for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
        LockedList list(path, O_RDWR | O_CREAT);
        if (list.ok() && ::truncate(path.c_str(), 0) == 0) return VONTRIX_RESULT_OK;
        std::this_thread::sleep_for(kResetPause);
    }
    return VONTRIX_RESULT_ERROR_CANNOT_RESET_DECODER_LIST;
}

int32_t addToList(VontrixProjectSlot& s, const VontrixDecoderListEntry& entry,
                  int32_t multipleFrames, int index, bool decoderRuns) {
    // With no decoder running, entries left by earlier requests are dropped, but only at the
    // request's first frame; doing it at a later one would throw away the frames this request has
    // just queued.
    if ((!decoderRuns && index == 0) || multipleFrames == kMultipleFramesResetList) {
        logTo(s, "Vontrix_ResetDecoderList");
        resetList(s);
    }
    // Opened only after resetList has given up its own lock: flock treats two opens of one file as
    // rivals even within a process, so the reset would wait forever.
    LockedList list(listPath(s), O_RDWR | O_CREAT);
    if (!list.ok()) return -1;
    VontrixDecoderListEntry e;
    off_t at = 0;
    // Scans from the start to avoid queuing a frame twice. Entries already handed out carry -1 and
    // do not match, so a frame taken by a decoder can be queued again. After the loop, at is the
    // append position.
    for (; list.read(at, e); at += sizeof e)
        if (e.frame_number == entry.frame_number) return VONTRIX_RESULT_OK;
    if (!list.write(at, entry)) return -1;
    logTo(s, "Vontrix_AddFrame2DecoderList: %" PRId64, entry.frame_number);
    return VONTRIX_RESULT_OK;
}

// The last live decoder project that serves this stream's decode list; -1 none. Thumbnail
// runs store one picture and never read the list, so they do not count.
int runningDecoder(VontrixProjectSlot& source) {
    int found = -1;
    for (int q = 0; q < numSlots(); ++q) {
        VontrixProjectSlot& d = slot(q);
        if (d.use_count == 0 || d.is_frame_store != 1) continue;
        const VontrixDecodingOptions& o = decodingOptions(d);
        if (o.target_frame_num == kCreateFirstThumbnail) continue;
        // Compares the stream and not the project key, because the list belongs to the stream.
        if (!sameKey(o.video_sub_guid, decodingOptions(source).video_sub_guid)) continue;
        // A slot can outlast its worker, so the recorded process must also be alive; otherwise
        // frames would be queued for a decoder that is gone.
        if (!recordsWorker(d) || !vontrix::platform::isAlive(recordedWorker(d))) continue;
        found = q;
    }
    return found;
}

bool servesMode(VontrixProjectSlot& decoder, const VontrixDecodeFrameRequest& request) {
    const VontrixDecodingOptions& o = decodingOptions(decoder);
    // Needs an exact match of kinds, format and size. A decoder storing frame and thumb does not
    // serve a request for the thumb alone.
    return static_cast<uint32_t>(o.store_frame_mode) == request.store_frame_mode &&
           static_cast<uint32_t>(o.thumb_width) == request.thumb_width &&
           static_cast<uint32_t>(o.thumb_height) == request.thumb_height;
}

bool liveCardInput(const VontrixProjectSlot& s) {
    return toUtf8(s.input, VONTRIX_PATH_CHARS).rfind("DekTecIn", 0) == 0;
}

}  // namespace

VONTRIX_EXTERN_C_BEGIN

VONTRIX_EXPORT int32_t Vontrix_DoesFrameExists(const char* key, int64_t frame,
                                               VontrixDecodeFrameRequest* request,
                                               uint32_t* existing, int32_t store_names,
                                               int32_t* available) {
    // Purely a look at the disk: the frame is not checked against the analysis results, and OK is
    // returned even when no image exists. The answer is in existing.
    int i = findSlot(key, false);
    if (i < 0 || !request) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    uint32_t found =
        existingImages(slot(i), frame, request->store_frame_mode, store_names ? request : nullptr);
    if (existing) *existing = found;
    if (available) *available = inputAvailable(slot(i)) ? 1 : 0;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetDecodeFrameNames(const char* key,
                                                   VontrixDecodeFrameRequest* request,
                                                   uint32_t* existing) {
    int i = findSlot(key, true);
    if (i < 0 || !request) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // A mode with only format bits names no image, and existingImages would report it as complete.
    if (!(request->store_frame_mode & kImageBits))
        return VONTRIX_RESULT_ERROR_WRONG_FRAME_STORE_MODE_PARAMETER;
    const std::string own = keyText(slot(i).guid);
    // Only 1 means found. Besides the check, this call fills frame_info for the caller.
    if (Vontrix_GetFrameInfo(own.c_str(), request->frame_number, VONTRIX_RESULT_VIDEO,
                             &request->frame_info, 0) != 1)
        return VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND;
    uint32_t found =
        existingImages(slot(i), request->frame_number, request->store_frame_mode, request);
    if (existing) *existing = found;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_ResetDecoderList(const char* key) {
    int i = findSlot(key, true);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    return resetList(slot(i));
}

// Returns OK once the first frame's images exist. Further frames are queued but not waited for, so
// the caller has to ask for them again.
VONTRIX_EXPORT int32_t Vontrix_DecodeFrame(const char* key, VontrixDecodeFrameRequest* request) {
    try {
        int i = findSlot(key, true);
        if (i < 0 || !request) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        if (!(request->store_frame_mode & kImageBits))
            return VONTRIX_RESULT_ERROR_WRONG_FRAME_STORE_MODE_PARAMETER;
        VontrixProjectSlot& s = slot(i);
        const std::string own = keyText(s.guid);
        const uint32_t mode = request->store_frame_mode;
        logTo(s,
              "Vontrix_DecodeFrame: frame_number:%" PRId64 ", timeout_ms:%u,  multiple_frames: %d ",
              request->frame_number, request->timeout_ms, request->multiple_frames);

        // 60 becomes 50, and negative values including the reset request become 0.
        const int further = std::clamp(request->multiple_frames, 0, kMaxMultipleFrames);
        int found = 0, needed = 0;
        bool decoderRuns = false;
        VontrixFrameInfo last{};
        // Includes the first frame, so multiple_frames 3 looks at four frames. Those missing from
        // the analysis results are skipped, and it is an error only if none is found.
        for (int k = 0; k <= further; ++k) {
            VontrixFrameInfo info{};
            // Negative numbers name no frame (the index reader takes -2 as "the last").
            if (request->frame_number + k < 0 ||
                Vontrix_GetFrameInfo(own.c_str(), request->frame_number + k, VONTRIX_RESULT_VIDEO,
                                     &info, 0) != 1)
                continue;
            request->frame_info = info;
            ++found;
            logTo(s, "Vontrix_DecodeFrame: Vontrix_GetFrameInfo => frame_found = %d ", found);
            const bool all = existingImages(s, info.frame_number, mode, request) == mode;
            logTo(s, "Vontrix_DecodeFrame: Vontrix_DoesFrameExists: %d", all ? 1 : 0);
            // Tested before the input, so images stored earlier are still delivered when the input
            // is no longer available.
            if (all) continue;
            // A live signal cannot be read a second time, so a missing image of such an input can
            // no longer be made.
            if (!inputAvailable(s) || liveCardInput(s))
                return VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE;
            ++needed;
            last = info;
            // Looked up anew for every missing frame, because a decoder may end while the request
            // is being worked through. The start decision below uses the state at the last missing
            // frame.
            int d = runningDecoder(s);
            if (d >= 0 && !servesMode(slot(d), *request)) {
                // A decoder stores the kinds it was started for: make way for one that stores
                // what this request asks, or the request would wait in vain.
                logTo(s, "Vontrix_DecodeFrame: decoder with other image kinds ended");
                terminateProjectWorker(keyText(slot(d).guid).c_str());
                d = -1;
            }
            decoderRuns = d >= 0;
            if (decoderRuns) setKey(request->decoder_guid, slot(d).guid);
            // Carries the position and time stamp along, so that a hand-out needs only the list
            // and no second look into the analysis results.
            const VontrixDecoderListEntry entry{info.frame_number, info.frame_address,
                                                info.seek_address, info.timestamp_ms};
            // Queued before a decoder is started below, so the frames are already listed when it
            // begins.
            addToList(s, entry, request->multiple_frames, k, decoderRuns);
        }
        if (found == 0) {
            logTo(s,
                  "Vontrix_DecodeFrame: FrameNr that need to be decoded was not found in "
                  "Analysis results!");
            return VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND;
        }
        // A running decoder takes the new entries off the list by itself, so a second one is not
        // needed.
        if (needed > 0 && !decoderRuns) {
            request->multiple_frames = std::clamp(request->multiple_frames, 0, kMaxMultipleFrames);
            SingleFrameTarget target;
            target.target_frame_num = -1;
            // The field named crc receives the frame's address here. The target describes the last
            // missing frame; the others reach the decoder through the list.
            target.crc = static_cast<uint64_t>(last.frame_address);
            target.seek_start_pos = last.seek_address;
            target.store_frame_mode = static_cast<int32_t>(mode);
            target.thumb_width = static_cast<int32_t>(request->thumb_width);
            target.thumb_height = static_cast<int32_t>(request->thumb_height);
            const int32_t started =
                startSingleFrameDecoder(own.c_str(), target, request->decoder_guid);
            logTo(s,
                  "Vontrix_DecodeFrame: START_SINGLE_FRAME_DECODER - "
                  "Vontrix_GetSingleFrameByAdress");
            // Nothing will make the images: the caller hears why now, not after its time-out.
            if (started != VONTRIX_RESULT_OK) return started;
        }

        // Only the first frame of the request decides the wait.
        for (uint32_t waited = 0;; waited += 10) {
            // Also rewrites the image names, which the loop above left at the last frame it looked
            // at, so the caller gets those of the first frame.
            if (existingImages(s, request->frame_number, mode, request) == mode)
                return VONTRIX_RESULT_OK;
            // Checked after the files, so a time-out of 0 still looks once and 25 looks four
            // times, at 0, 10, 20 and 30 ms. Only the pauses are counted, so the real wait is
            // somewhat longer.
            if (waited >= request->timeout_ms) break;
            std::this_thread::sleep_for(kPollPause);
        }
        logTo(s, "Vontrix_DecodeFrame: Timeout - VONTRIX_RESULT_DECODING_NOT_FINISHED_YET");
        return VONTRIX_RESULT_DECODING_NOT_FINISHED_YET;
    } catch (...) {
        return VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;
    }
}

VONTRIX_EXPORT int32_t Vontrix_GetNextFrame2decode(const char* key, int64_t* frame,
                                                   uint64_t* frames_analysed, uint32_t* crc,
                                                   int64_t* seek_position, int64_t* timestamp_ms,
                                                   uint32_t* reserved,
                                                   const VontrixThumbRequest* mode) {
    int64_t none = -1;
    // These outputs get their empty values before anything can fail, so a caller that ignores the
    // result does not read leftovers.
    int64_t* outs[] = {frame, seek_position, timestamp_ms};
    for (int64_t* o : outs)
        if (o) *o = none;
    if (crc) *crc = UINT32_MAX;
    if (reserved) *reserved = 0;
    try {
        int i = findSlot(key, false);
        if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        VontrixProjectSlot& s = slot(i);
        // Filled before the list is opened, so the count is delivered even when there is no frame
        // to decode. All bits set means that it could not be read.
        if (frames_analysed) {
            VontrixFrameResult count{};
            *frames_analysed = Vontrix_GetNumOfFrames(key, &count) == VONTRIX_RESULT_OK
                                   ? static_cast<uint64_t>(count.frame)
                                   : UINT64_MAX;
        }
        const std::string path = listPath(s);
        if (!fileExists(path)) return -1;
        LockedList list(path, O_RDWR);
        if (!list.ok()) return -1;
        // The decoder has to pass its mode: with 0 every entry compares as complete and none is
        // handed out.
        const uint32_t wanted = mode ? mode->mode : 0;
        VontrixDecoderListEntry e;
        for (off_t at = 0; list.read(at, e); at += sizeof e) {
            if (e.frame_number < 0) continue;
            // Skipped but not marked, so the entry is offered again if its images are deleted
            // later.
            if (existingImages(s, e.frame_number, wanted, nullptr) == wanted) continue;
            if (frame) *frame = e.frame_number;
            if (crc) *crc = static_cast<uint32_t>(e.frame_crc);
            if (seek_position) *seek_position = e.seek_position;
            if (timestamp_ms) *timestamp_ms = e.timestamp_ms;
            // Marked while the lock is still held, so another decoder does not take the same
            // entry. Overwriting instead of removing keeps the entries behind it in place.
            list.write(at, VontrixDecoderListEntry{-1, -1, -1, -1});
            return VONTRIX_RESULT_OK;
        }
        return -1;
    } catch (...) {
        return -1;
    }
}

VONTRIX_EXTERN_C_END
