// Result files of a project: the per-frame records that the worker appends to its output
// folder and the library's readers for them, the decoder message log and the dead-pixel log.
// Every read opens the file with full sharing, reads whole records (or lines) and closes
// it again, so a record the worker is still appending is simply not found yet.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <string>
#endif

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/result_codes.h"

// An open result file: a file descriptor. 0 in an argument means "none, open it yourself".
typedef intptr_t VontrixFileHandle;
#define VONTRIX_INVALID_FILE_HANDLE ((VontrixFileHandle)-1)

// Result kinds of the readers and of Vontrix_SetLogfile.
typedef enum VontrixResultKind {
    VONTRIX_RESULT_VIDEO = 0,
    VONTRIX_RESULT_AUDIO = 1,
    VONTRIX_RESULT_HEADER = 2
} VontrixResultKind;

#define VONTRIX_VIDEO_CHECKS 48        // columns of a video record, by video check id
#define VONTRIX_AUDIO_CHECKS 29        // values of an audio channel block, by audio check id
#define VONTRIX_MAX_AUDIO_CHANNELS 16  // channel blocks a record holds at most

// Video check ids of the pipeline's own columns.
typedef enum VontrixVideoColumn {
    VONTRIX_COL_FRAME_NR = 0,
    VONTRIX_COL_TIMESTAMP = 1,  // ms
    VONTRIX_COL_IS_KEYFRAME = 2,
    VONTRIX_COL_PICTURE_TYPE = 3,  // FFmpeg's AVPictureType
    VONTRIX_COL_BYTES_PER_FRAME = 4,
    VONTRIX_COL_SEEK_ADDRESS = 5,   // input byte position safe to seek to
    VONTRIX_COL_FRAME_ADDRESS = 6,  // CRC-32 of the frame
    VONTRIX_COL_DEAD_PIXEL = 32,
    VONTRIX_COL_STILL_IMAGES = 44,  // eight byte lanes
} VontrixVideoColumn;

// One record of the frame index file "_video.bin.info": columns 0 to 6 (56 bytes).
typedef struct VontrixFrameInfo {
    int64_t frame_number;
    int64_t timestamp_ms;
    int64_t is_keyframe;
    int64_t picture_type;
    int64_t bytes_per_frame;
    int64_t seek_address;   // input byte position of the key frame two key frames back
    int64_t frame_address;  // the frame's CRC-32, 0 to 4,294,967,295
} VontrixFrameInfo;

// Head of a stored audio record (24 bytes); min(channels, 16) channel blocks follow.
typedef struct VontrixAudioFrameRecordHead {
    int32_t frame_number;  // audio analysis frame, low 32 bits
    int32_t timestamp_ms;  // low 32 bits
    int64_t extra;         // third head value of the in-memory result, unchanged
    uint8_t channels;      // channel count as given, not limited to 16
    uint8_t reserved[7];
} VontrixAudioFrameRecordHead;

// One stored channel block of an audio record (38 bytes); levels in tenths of a dB.
#pragma pack(push, 1)
typedef struct VontrixAudioChannelBlock {
    int16_t dbfs;             // id 0
    int8_t mute;              // id 1
    int8_t no_audio;          // id 2
    int8_t clipping;          // id 3
    int8_t sample_clipping;   // id 4
    int16_t loudness[4];      // ids 5 to 8: M, S, I, LRA
    int8_t phase[16];         // ids 9 to 24
    int16_t dominating_freq;  // id 25
    int16_t true_peak;        // id 26, -1,000 .. 100
    int16_t loudness_tp_max;  // id 27, -1,000 .. 100
    int16_t audio_noise;      // id 28, 0 .. 100
} VontrixAudioChannelBlock;
#pragma pack(pop)

// Stored audio record of up to 16 channels; its size is vontrix_audio_record_size(channels).
typedef struct VontrixAudioFrameRecord {
    VontrixAudioFrameRecordHead head;
    VontrixAudioChannelBlock channel[VONTRIX_MAX_AUDIO_CHANNELS];
} VontrixAudioFrameRecord;

// Request and answer of Vontrix_GetFrameResult and Vontrix_GetNumOfFrames (1,088 bytes).
typedef struct VontrixFrameResult {
    int64_t frame;  // in: index to read (-2 last); out of GetNumOfFrames: last frame number
    int64_t reserved0;
    int64_t last_index;  // out of GetNumOfFrames: frame - 1
    uint32_t kind;       // VontrixResultKind: 0 video, 1 audio
    uint8_t reserved1[32];
    uint8_t result[1024];  // unpacked record: 384 video bytes + zeros, or an AudioFrameResult
    uint8_t reserved2[4];
} VontrixFrameResult;

// Request and answer of Vontrix_ConvertFrames2Timecode (64 bytes).
typedef struct VontrixTimecode {
    uint32_t kind;  // in: 0 video, else audio; out: kind whose rate was used
    uint8_t reserved0[4];
    int64_t frame;         // in
    int64_t milliseconds;  // out: start of the frame
    char frame_code[14];   // out: "hh:mm:ss:ff"
    char time_code[14];    // out: "hh:mm:ss.mmm"
    int32_t rate_num;      // in/out: frames per rate_den seconds; 0/0 looks the rate up
    int32_t rate_den;
    uint8_t reserved1[4];
} VontrixTimecode;

// Request and answer of Vontrix_GetCurFrameNumber (24 bytes).
typedef struct VontrixFramePosition {
    int64_t position;      // out: SeekAdress of the frame found
    int64_t checksum;      // in: the CRC to look for
    int64_t frame_number;  // out
} VontrixFramePosition;

// Selection flags of VontrixDecodingErrors.
typedef enum VontrixDecodingErrorFlags {
    VONTRIX_DECERR_ERRORS = 1,
    VONTRIX_DECERR_WARNINGS = 2,
    VONTRIX_DECERR_SKIP_PREAMBLE = 8,   // ignore lines before the first frame block
    VONTRIX_DECERR_ONE_PER_BLOCK = 16,  // count at most one message per frame block
    VONTRIX_DECERR_MESSAGE_ONLY = 32,   // answer with the message alone
} VontrixDecodingErrorFlags;

// Request and answer of Vontrix_GetDecodingErrors (1,048 bytes).
typedef struct VontrixDecodingErrors {
    uint32_t flags;         // in: VontrixDecodingErrorFlags
    int32_t error_count;    // out
    int32_t warning_count;  // out
    int32_t index;          // in: message wanted, from 0 over the selected ones; -1 counts only
    uint32_t found_kind;    // out: 1 error, 2 warning; untouched when not found
    int32_t frame;          // out: frame of the block (number after "Frame#" + 1)
    char text[1024];        // out: zero-terminated
} VontrixDecodingErrors;

VONTRIX_STATIC_ASSERT(sizeof(VontrixFrameInfo) == 56);
VONTRIX_STATIC_ASSERT(offsetof(VontrixFrameInfo, frame_address) == 48);
VONTRIX_STATIC_ASSERT(sizeof(VontrixAudioFrameRecordHead) == 24);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAudioFrameRecordHead, channels) == 16);
VONTRIX_STATIC_ASSERT(sizeof(VontrixAudioChannelBlock) == 38);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAudioChannelBlock, loudness) == 6);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAudioChannelBlock, phase) == 14);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAudioChannelBlock, dominating_freq) == 30);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAudioChannelBlock, audio_noise) == 36);
VONTRIX_STATIC_ASSERT(sizeof(VontrixAudioFrameRecord) == 24 + 16 * 38);
VONTRIX_STATIC_ASSERT(sizeof(VontrixFrameResult) == 1088);
VONTRIX_STATIC_ASSERT(offsetof(VontrixFrameResult, last_index) == 16);
VONTRIX_STATIC_ASSERT(offsetof(VontrixFrameResult, kind) == 24);
VONTRIX_STATIC_ASSERT(offsetof(VontrixFrameResult, result) == 60);
VONTRIX_STATIC_ASSERT(sizeof(VontrixTimecode) == 64);
VONTRIX_STATIC_ASSERT(offsetof(VontrixTimecode, milliseconds) == 16);
VONTRIX_STATIC_ASSERT(offsetof(VontrixTimecode, frame_code) == 24);
VONTRIX_STATIC_ASSERT(offsetof(VontrixTimecode, time_code) == 38);
VONTRIX_STATIC_ASSERT(offsetof(VontrixTimecode, rate_num) == 52);
VONTRIX_STATIC_ASSERT(sizeof(VontrixFramePosition) == 24);
VONTRIX_STATIC_ASSERT(sizeof(VontrixDecodingErrors) == 1048);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingErrors, frame) == 20);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingErrors, text) == 24);

// Bytes of a stored audio record with the given channel count.
#ifdef __cplusplus
constexpr
#else
static inline
#endif
    size_t
    vontrix_audio_record_size(unsigned channels) {
    return sizeof(VontrixAudioFrameRecordHead) +
           sizeof(VontrixAudioChannelBlock) * (channels < 16 ? channels : 16);
}

// Called for each dead-pixel line read: its frame and positions (the text after the colon,
// e.g. u"(12,40);(13,40);", length characters, zero-terminated). Non-zero stops the reading.
typedef int32_t (*VontrixDeadPixelVisitor)(void* context, int32_t frame, const char16_t* positions,
                                           uint32_t length);

VONTRIX_EXTERN_C_BEGIN

// Display name of a video check id (0 to 47, 48 gives "END"); null for other ids.
VONTRIX_EXPORT const char* Vontrix_GetVideoCheckName(int32_t id);
// Display name of an audio check id (0 to 28, 29 gives "END"); null for other ids.
VONTRIX_EXPORT const char* Vontrix_GetAudioCheckName(int32_t id);

// Registers a result file name (relative to the output folder, UTF-16, at most 255
// characters) for kind 0 video, 1 audio, 2 header of the project (own key) and saves the
// project file. Unknown key: nothing.
VONTRIX_EXPORT void Vontrix_SetLogfile(const char* key, const char16_t* name, uint32_t kind);

// Opens a registered result file for reading (with_info: the frame index "_video.bin.info"
// instead of the video results); a key that is not a project's own key is passed to
// Vontrix_OpenLogfileBySubGuid. Returns VONTRIX_RESULT_OK;
// VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE when the file cannot be opened;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown project.
VONTRIX_EXPORT int32_t Vontrix_OpenLogfileByGuid(const char* key, uint32_t kind,
                                                 VontrixFileHandle* handle_out, int32_t reserved,
                                                 int32_t with_info);
// Opens output_folder + key + "_video.bin" / "_audio.bin" / "_header.bin" of the project
// found by key or sub-stream GUID. Returns VONTRIX_RESULT_OK,
// VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND as above.
VONTRIX_EXPORT int32_t Vontrix_OpenLogfileBySubGuid(const char* key, uint32_t kind,
                                                    VontrixFileHandle* handle_out);
// Closes a handle of the two functions above; invalid handles are ignored.
VONTRIX_EXPORT void Vontrix_CloseLogfile(VontrixFileHandle handle);

// Reads record `index` (-2 last) of the video (kind 0) or audio results unpacked into out
// (1,024 bytes video, 960 audio). handle: an open file of that kind, left open, or 0.
// Returns 1 when the record was read, 0 when it was not found,
// VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected failure.
VONTRIX_EXPORT int32_t Vontrix_GetFrameResultInternal(const char* key, int64_t index, uint32_t kind,
                                                      void* out, uint8_t flag, int64_t value,
                                                      VontrixFileHandle handle);
// Reads record->frame of record->kind into record->result. Returns VONTRIX_RESULT_OK;
// VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND when there is no such record;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown project;
// VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected failure.
VONTRIX_EXPORT int32_t Vontrix_GetFrameResult(const char* key, VontrixFrameResult* record);
// Frame number of the last record (frame index for video, audio results for audio) into
// record->frame, minus one into last_index; 0 when nothing can be read. Returns
// VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND or VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION.
VONTRIX_EXPORT int32_t Vontrix_GetNumOfFrames(const char* key, VontrixFrameResult* record);
// Reads frame index record `index` (-2 last) into out (56 bytes); kind must be 0.
// Returns 1 when read, 0 when not, VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected
// failure.
VONTRIX_EXPORT int32_t Vontrix_GetFrameInfo(const char* key, int64_t index, uint32_t kind,
                                            VontrixFrameInfo* out, uint8_t flag);
// Finds the frame whose CRC is position->checksum and whose seek position lies nearest
// below target; bound: -1 or the latest acceptable timestamp of the first frame (ms);
// exhaustive: scan the whole index. Result 0 found, -1 not found, -2 first frame later than
// bound, 1 a read failed, 14 unknown project.
VONTRIX_EXPORT int32_t Vontrix_GetCurFrameNumber(const char* key, VontrixFramePosition* position,
                                                 int64_t target, int64_t bound, uint8_t exhaustive);
// Fills milliseconds, frame_code and time_code for timecode->frame (the rate of the stored
// stream entry the key names when rate_num and rate_den are 0). Returns VONTRIX_RESULT_OK;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown project; VONTRIX_RESULT_ERROR_WRONG_PARAMETER
// without a request or a rate.
VONTRIX_EXPORT int32_t Vontrix_ConvertFrames2Timecode(const char* key, VontrixTimecode* timecode);

// Counts the selected messages of the project's decoder message log and returns message
// `index`. Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown
// project; VONTRIX_RESULT_NO_EVENT_FOUND when the log cannot be opened (error_count -1).
VONTRIX_EXPORT int32_t Vontrix_GetDecodingErrors(const char* key, VontrixDecodingErrors* record);
// The same for the block(s) of record->frame only, of the log at path (UTF-16) or, with a
// null path, of the project's log. Returns VONTRIX_RESULT_OK,
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND or VONTRIX_RESULT_NO_EVENT_FOUND (error_count 0).
VONTRIX_EXPORT int32_t Vontrix_GetRuntimeDecodingErrors(const char16_t* path, const char* key,
                                                        VontrixDecodingErrors* record);
// Smallest duration (frames) of the project's dead-pixel threshold rules, 1000 when none,
// -1 for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_GetDeadPixelDurationThreshold(const char* key);

// Dead-pixel positions of one frame from the project's dead-pixel log (own key): frame, the
// positions text into positions (capacity characters with the terminator, cut to fit) and its
// whole length into *length (may be null). Malformed lines are skipped.
// Returns VONTRIX_RESULT_OK when the line was found or the log ended first (positions then
// untouched), VONTRIX_RESULT_NO_EVENT_FOUND when the log passes the frame without a line,
// VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE without a log, VONTRIX_RESULT_ERROR_WRONG_PARAMETER
// without a buffer, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_GetFrameDeadPixelXY(const char* key, int32_t frame,
                                                   char16_t* positions, uint32_t capacity,
                                                   uint32_t* length);
// Hands every line for a frame >= first_frame to visitor, in log order, until it returns
// non-zero. A null visitor reads nothing.
// Returns VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE without a log,
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_GetMultipleFrameDeadPixelXY(const char* key, int32_t first_frame,
                                                           VontrixDeadPixelVisitor visitor,
                                                           void* context);

VONTRIX_EXTERN_C_END

#ifdef __cplusplus
// The same readers for C++ callers, on top of the C functions above (nothing of them is
// exported).
typedef struct frame_dead_pixel_xy_t {
    int32_t frame = 0;
    std::u16string positions;
} frame_dead_pixel_xy_t;
using VontrixDeadPixelConsumer = std::function<bool(const frame_dead_pixel_xy_t&)>;

// Fills record->positions for record->frame; the results of the C reader.
inline int32_t Vontrix_GetFrameDeadPixelXY(const char* key, frame_dead_pixel_xy_t* record) {
    if (record == nullptr) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
    std::u16string text(256, u'\0');
    uint32_t length = 0;
    for (;;) {
        const uint32_t capacity = static_cast<uint32_t>(text.size());
        const int32_t rc =
            Vontrix_GetFrameDeadPixelXY(key, record->frame, text.data(), capacity, &length);
        if (rc != VONTRIX_RESULT_OK || length == 0) return rc;
        if (length < capacity) {
            record->positions.assign(text.data(), length);
            return rc;
        }
        text.assign(length + 1, u'\0');
    }
}

// Hands each line for a frame >= first_frame to consumer until it returns true; an empty
// consumer reads nothing.
inline int32_t Vontrix_GetMultipleFrameDeadPixelXY(const char* key, int32_t first_frame,
                                                   const VontrixDeadPixelConsumer& consumer) {
    if (!consumer) return Vontrix_GetMultipleFrameDeadPixelXY(key, first_frame, nullptr, nullptr);
    auto visit = [](void* context, int32_t frame, const char16_t* positions,
                    uint32_t length) -> int32_t {
        frame_dead_pixel_xy_t record;
        record.frame = frame;
        record.positions.assign(positions, length);
        return (*static_cast<const VontrixDeadPixelConsumer*>(context))(record) ? 1 : 0;
    };
    return Vontrix_GetMultipleFrameDeadPixelXY(key, first_frame, visit,
                                               const_cast<VontrixDeadPixelConsumer*>(&consumer));
}
#endif
