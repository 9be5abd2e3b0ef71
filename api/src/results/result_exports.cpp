// Exports that read a project's per-frame result files.
#include <algorithm>
#include <cstring>
#include <string>

#include "project/project_file.h"
#include "results/frame_index.h"
#include "results/project_call.h"
#include "results/result_io.h"
#include "results/slot_fields.h"
#include "table/SharedTable.h"
#include "vontrix/results.h"

using namespace vontrix::results;

namespace {

// These two have the opposite sense of the result codes, where 0 is success. The functions that
// answer with them must be translated before their value leaves as a result code, as
// Vontrix_GetFrameResult does.
constexpr int32_t kNotFound = 0;
constexpr int32_t kFound = 1;
constexpr int32_t kException = VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;

std::string folderOf(const VontrixProjectSlot& s) {
    return toUtf8(s.output_folder, VONTRIX_FOLDER_CHARS);
}

// Opens a file and gives 0 or 36, storing the handle (invalid on failure).
int32_t openInto(const std::string& path, VontrixFileHandle* handle_out) {
    const VontrixFileHandle h = openForReading(path);
    if (handle_out) *handle_out = h;
    return h == VONTRIX_INVALID_FILE_HANDLE ? VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE : 0;
}

// Closes a handle this call opened, on every way out.
class OwnedHandle {
  public:
    explicit OwnedHandle(VontrixFileHandle h = 0) : m_h(h) {}
    // closeHandle also receives 0 when nothing was opened, and the invalid value after a failed
    // open.
    ~OwnedHandle() { closeHandle(m_h); }
    // A copy would close the same handle a second time.
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    // Lets an open function store its handle here. A handle already held would be overwritten
    // without being closed.
    VontrixFileHandle* out() { return &m_h; }
    VontrixFileHandle get() const { return m_h; }

  private:
    VontrixFileHandle m_h;
};

// The frame index file of the project found by key or sub-stream GUID.
int32_t readFrameInfo(const VontrixProjectSlot& s, int64_t index, VontrixFrameInfo* out) {
    // Positions below -2 fall back to record 0, while -2 itself goes on to readRecord;
    // Vontrix_GetNumOfFrames uses it to get the record that carries the count.
    if (index < -2) index = 0;
    const std::string path = folderOf(s) + toUtf8(s.video_file, VONTRIX_FOLDER_CHARS) + ".info";
    OwnedHandle file(openForReading(path));
    if (file.get() == VONTRIX_INVALID_FILE_HANDLE) return kNotFound;
    // A negative position is refused by the file system, leaving the start: -1 reads record 0.
    return readRecord(file.get(), index == -1 ? 0 : index, kFrameInfoSize, out) ? kFound
                                                                                : kNotFound;
}

}  // namespace

extern "C" {

VONTRIX_EXPORT void Vontrix_SetLogfile(const char* key, const char16_t* name, uint32_t kind) {
    try {
        VontrixProjectSlot* s = vontrix::table::findProject(key, false);
        if (!s) return;
        // An unknown kind selects no field, so no name changes, but the project file is still
        // saved below.
        char16_t* target = kind == VONTRIX_RESULT_VIDEO    ? s->video_file
                           : kind == VONTRIX_RESULT_AUDIO  ? s->audio_file
                           : kind == VONTRIX_RESULT_HEADER ? s->header_file
                                                           : nullptr;
        if (target && name) {
            // The name is built in a zeroed buffer and copied over the whole field, so no rest of
            // a longer old name remains. It is cut one character short of the field to keep the
            // terminator. Each target field must therefore be VONTRIX_FOLDER_CHARS wide.
            char16_t copy[VONTRIX_FOLDER_CHARS] = {};
            for (size_t i = 0; i + 1 < VONTRIX_FOLDER_CHARS && name[i] != 0; ++i) copy[i] = name[i];
            std::memcpy(target, copy, sizeof copy);
        }
        // Written only while the project runs an analysis.
        vontrix::project::saveProjectFile(slot::keyText(s->guid).c_str(), false);
    } catch (...) {}
}

VONTRIX_EXPORT int32_t Vontrix_OpenLogfileBySubGuid(const char* key, uint32_t kind,
                                                    VontrixFileHandle* handle_out) {
    return withProject(key, true, [&](const VontrixProjectSlot& s) -> int32_t {
        const char* suffix = kind == VONTRIX_RESULT_VIDEO    ? "_video.bin"
                             : kind == VONTRIX_RESULT_AUDIO  ? "_audio.bin"
                             : kind == VONTRIX_RESULT_HEADER ? "_header.bin"
                                                             : nullptr;
        if (!suffix) {
            if (handle_out) *handle_out = VONTRIX_INVALID_FILE_HANDLE;
            return VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE;
        }
        // The file name comes from the key as passed in, not from the slot: a sub-stream key opens
        // the file named after that sub-stream.
        return openInto(folderOf(s) + narrow(key, VONTRIX_KEY_SIZE) + suffix, handle_out);
    });
}

VONTRIX_EXPORT int32_t Vontrix_OpenLogfileByGuid(const char* key, uint32_t kind,
                                                 VontrixFileHandle* handle_out, int32_t reserved,
                                                 int32_t with_info) {
    try {
        const VontrixProjectSlot* s = vontrix::table::findProject(key, false);
        // A key that is not a project's own is tried as a sub-stream key. with_info has no effect
        // on that way, and when no project matches at all, handle_out is left unwritten.
        if (!s) return Vontrix_OpenLogfileBySubGuid(key, kind, handle_out);
        const char16_t* name = kind == VONTRIX_RESULT_VIDEO    ? s->video_file
                               : kind == VONTRIX_RESULT_AUDIO  ? s->audio_file
                               : kind == VONTRIX_RESULT_HEADER ? s->header_file
                                                               : nullptr;
        if (!name) {
            if (handle_out) *handle_out = VONTRIX_INVALID_FILE_HANDLE;
            return VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE;
        }
        std::string path = folderOf(*s) + toUtf8(name, VONTRIX_FOLDER_CHARS);
        if (kind == VONTRIX_RESULT_VIDEO && with_info) path += ".info";
        return openInto(path, handle_out);
    } catch (...) {
        return kException;
    }
}

VONTRIX_EXPORT void Vontrix_CloseLogfile(VontrixFileHandle handle) { closeHandle(handle); }

// Reads one record through the given handle, or through one opened just for this call when handle
// is 0. A handle passed in stays open and remains the caller's. Each kind other than video is
// treated as audio. For video, out must have room for 1024 bytes, and for audio for a whole
// AudioFrameResult.
VONTRIX_EXPORT int32_t Vontrix_GetFrameResultInternal(const char* key, int64_t index, uint32_t kind,
                                                      void* out, uint8_t flag, int64_t value,
                                                      VontrixFileHandle handle) {
    try {
        if (!out || !vontrix::table::findProject(key, true)) return kNotFound;
        if (index < -2) index = 0;
        OwnedHandle opened;
        if (handle == 0) {
            Vontrix_OpenLogfileByGuid(key, kind == VONTRIX_RESULT_VIDEO ? 0 : 1, opened.out(), 0,
                                      0);
            handle = opened.get();
        }
        // Covers the 0 that stays in OwnedHandle when the open call ended before storing a handle.
        if (handle <= 0) return kNotFound;
        // The video record size is fixed, while the audio one is determined from the open file; 0
        // is answered as not found.
        const size_t size =
            kind == VONTRIX_RESULT_VIDEO ? kVideoRecordSize : audioRecordSize(handle);
        uint8_t buffer[1024] = {};
        if (size == 0 || !readRecord(handle, index, size, buffer)) return kNotFound;
        if (kind == VONTRIX_RESULT_VIDEO) {
            // Copies the whole buffer, so the bytes after a shorter record reach the caller as
            // zeros.
            std::memcpy(out, buffer, sizeof buffer);
        } else {
            AudioFrameResult unpacked;
            unpackAudioRecord(buffer, unpacked);
            std::memcpy(out, &unpacked, sizeof unpacked);
        }
        return kFound;
    } catch (...) {
        return kException;
    }
}

VONTRIX_EXPORT int32_t Vontrix_GetFrameResult(const char* key, VontrixFrameResult* record) {
    return withProject(key, true, [&](const VontrixProjectSlot& s) -> int32_t {
        if (!record) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
        // The key may name a sub-stream. Passing on the project's own key makes the open call use
        // the file names stored in the slot instead of names built from the sub-stream key.
        const std::string own = slot::keyText(s.guid);
        const int32_t r = Vontrix_GetFrameResultInternal(own.c_str(), record->frame, record->kind,
                                                         record->result, 0, 0, 0);
        // Turns found (1) into 0 and not found (0) into an error code; what is left is the
        // exception code.
        return r == kFound ? 0 : r == kNotFound ? VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND : kException;
    });
}

// Answers 1 for found and 0 for not found, not a result code. Kinds other than video are not
// found, since the index is read for the video file only.
VONTRIX_EXPORT int32_t Vontrix_GetFrameInfo(const char* key, int64_t index, uint32_t kind,
                                            VontrixFrameInfo* out, uint8_t flag) {
    try {
        const VontrixProjectSlot* s = vontrix::table::findProject(key, true);
        if (!s || !out || kind != VONTRIX_RESULT_VIDEO) return kNotFound;
        return readFrameInfo(*s, index, out);
    } catch (...) {
        return kException;
    }
}

VONTRIX_EXPORT int32_t Vontrix_GetNumOfFrames(const char* key, VontrixFrameResult* record) {
    return withProject(key, true, [&](const VontrixProjectSlot& s) -> int32_t {
        if (!record) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
        // -2 is a placeholder during the read; frame is set to 0 afterwards, whatever the outcome.
        record->frame = -2;
        record->reserved0 = 0;
        record->last_index = 0;
        int32_t read = kNotFound;
        if (record->kind == VONTRIX_RESULT_VIDEO) {
            VontrixFrameInfo info{};
            read = readFrameInfo(s, -2, &info);
            if (read == kFound) std::memcpy(record->result, &info, sizeof info);
        } else {
            const std::string own = slot::keyText(s.guid);
            read = Vontrix_GetFrameResultInternal(own.c_str(), -2, record->kind, record->result, 0,
                                                  0, 0);
        }
        record->frame = 0;
        if (read == kFound && record->kind <= VONTRIX_RESULT_AUDIO) {
            // The leading bytes of the record just read are the count: 1500 there gives frame 1500
            // and last_index 1499. When the read fails, both stay 0 and the call still succeeds,
            // so callers have to look at frame to notice an empty or absent file.
            std::memcpy(&record->frame, record->result, sizeof record->frame);
            record->last_index = record->frame - 1;
        }
        return 0;
    });
}

VONTRIX_EXPORT int32_t Vontrix_GetCurFrameNumber(const char* key, VontrixFramePosition* position,
                                                 int64_t target, int64_t bound,
                                                 uint8_t exhaustive) {
    return withProject(key, true, [&](const VontrixProjectSlot& s) -> int32_t {
        if (!position) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
        VontrixFrameResult count{};
        count.kind = VONTRIX_RESULT_VIDEO;
        // Supplies the upper limit of the bisection. The nested call looks the project up again by
        // the same key.
        const int32_t r = Vontrix_GetNumOfFrames(key, &count);
        if (r != 0) return r;
        const std::string path = folderOf(s) + toUtf8(s.video_file, VONTRIX_FOLDER_CHARS) + ".info";
        OwnedHandle index(openForReading(path));
        // The -1, -2 and 1 of the search are passed on unchanged, next to the result codes of the
        // earlier exits.
        return findFrameByPosition(index.get(), count.frame, *position, target, bound,
                                   exhaustive != 0);
    });
}

VONTRIX_EXPORT int32_t Vontrix_ConvertFrames2Timecode(const char* key, VontrixTimecode* timecode) {
    return withProject(key, true, [&](const VontrixProjectSlot& s) -> int32_t {
        if (!timecode) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
        // The rate is looked up only when both parts are zero, and it then stays in the record. A
        // record used again for another stream keeps the old rate unless both parts are cleared
        // first.
        if (timecode->rate_num == 0 && timecode->rate_den == 0) {
            const int32_t streams = vontrix::table::storedStreams(s.info);
            const int32_t integration =
                slot::get<int32_t>(s.analysis_options, slot::kAudioIntegrationTime);
            // Fills the rate from the stream with the wanted key. The loop goes on after a match,
            // so a later entry with the same key overwrites an earlier one. A matching stream that
            // is neither video nor audio still counts as matched and leaves the rate alone.
            auto apply = [&](const char* wanted) {
                bool matched = false;
                for (int32_t i = 0; i < streams; ++i) {
                    const VontrixStreamEntry& e = s.info.streams[i];
                    if (!vontrix::table::keyEquals(e.sub_guid, wanted)) continue;
                    matched = true;
                    if (e.kind == VONTRIX_STREAM_VIDEO) {
                        timecode->rate_num = e.frame_rate[0];
                        timecode->rate_den = e.frame_rate[1];
                        timecode->kind = 0;
                    } else if (e.kind == VONTRIX_STREAM_AUDIO) {
                        timecode->kind = 1;
                        timecode->rate_den = 1;
                        // One audio frame is one integration interval: 40 ms gives 1000 / 40 = 25
                        // per second over 1. An interval of 0, or one above 1000 ms, leads to a
                        // rate of 0, which formatTimecode refuses.
                        if (integration != 0) timecode->rate_num = 1000 / integration;
                    }
                }
                return matched;
            };
            // A sub-stream key selects its own stream. For a project key, the kind set by the
            // caller chooses between the analysed video stream and the first analysed audio
            // stream.
            if (!apply(narrow(key, VONTRIX_KEY_SIZE).c_str())) {
                const std::string sub = timecode->kind == 0
                                            ? slot::keyText(s.analysis_settings.video_sub_guid)
                                            : slot::keyText(s.analysis_settings.audio_sub_guids[0]);
                // The outcome needs no check here: without a match the rate stays zero and
                // formatTimecode refuses it, which gives the wrong-parameter result.
                apply(sub.c_str());
            }
        }
        return formatTimecode(*timecode) ? 0 : VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
    });
}

}  // extern "C"
