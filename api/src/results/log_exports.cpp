// Exports that read a project's decoder message log and dead-pixel log.
#include <string>

#include "platform/Utf.h"
#include "results/dead_pixel_log.h"
#include "results/decoder_log.h"
#include "results/project_call.h"
#include "results/result_io.h"
#include "results/slot_fields.h"
#include "table/SharedTable.h"
#include "thresholds/threshold_rules.h"
#include "vontrix/results.h"
#include "vontrix/thresholds.h"

using namespace vontrix::results;

namespace {

constexpr int32_t kException = VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;

// output_folder + the video sub-stream GUID of the analysis settings + suffix.
std::string videoLogPath(const VontrixProjectSlot& s, const char* suffix) {
    // The parts are joined without a separator, so output_folder has to end with its own.
    return toUtf8(s.output_folder, VONTRIX_FOLDER_CHARS) +
           slot::keyText(s.analysis_settings.video_sub_guid) + suffix;
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_GetDecodingErrors(const char* key, VontrixDecodingErrors* record) {
    return withProject(key, false, [&](const VontrixProjectSlot& s) -> int32_t {
        if (!record) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
        record->error_count = 0;
        record->warning_count = 0;
        record->text[0] = 0;
        // Without video analysis the answer is success with the counts and text just cleared, and
        // no log is opened.
        if (slot::get<int32_t>(s.decoding_options, slot::kAnalyseVideo) == 0) return 0;
        return readDecodingErrors(videoLogPath(s, ".ERROR.log"), *record);
    });
}

// A given path takes precedence and the key is then not looked up. That branch runs outside
// withProject, so this function needs its own catch to keep exceptions inside the library.
VONTRIX_EXPORT int32_t Vontrix_GetRuntimeDecodingErrors(const char16_t* path, const char* key,
                                                        VontrixDecodingErrors* record) {
    try {
        if (!record) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
        if (path) return readRuntimeDecodingErrors(toUtf8(path, 4096), *record);
        return withProject(key, false, [&](const VontrixProjectSlot& s) -> int32_t {
            return readRuntimeDecodingErrors(videoLogPath(s, ".ERROR.log"), *record);
        });
    } catch (...) {
        return kException;
    }
}

// Does not go through withProject, because its positive error codes could be taken for a duration;
// -1 stands for both an unknown project and an exception.
VONTRIX_EXPORT int32_t Vontrix_GetDeadPixelDurationThreshold(const char* key) {
    try {
        const VontrixProjectSlot* s = vontrix::table::findProject(key, false);
        if (!s) return -1;
        return vontrix::thresholds::deadPixelDuration(
            *reinterpret_cast<const VontrixThresholdBlock*>(s->thresholds));
    } catch (...) {
        return -1;
    }
}

VONTRIX_EXPORT int32_t Vontrix_GetFrameDeadPixelXY(const char* key, int32_t frame,
                                                   char16_t* positions, uint32_t capacity,
                                                   uint32_t* length) {
    // Cleared before the project lookup, so the length is 0 on each error return too.
    if (length) *length = 0;
    return static_cast<VONTRIX_RESULT>(
        withProject(key, false, [&](const VontrixProjectSlot& s) -> int32_t {
            if (!positions || capacity == 0) return VONTRIX_RESULT_ERROR_WRONG_PARAMETER;
            int32_t result = 0;
            const bool opened = forEachDeadPixelLine(
                videoLogPath(s, "_dead_pixel.log"), [&](int32_t line, const std::u16string& text) {
                    if (line == frame) {
                        vontrix::platform::u16Copy(positions, capacity, text);
                        // The size of the whole text in the log, whatever the capacity of the
                        // caller's buffer.
                        if (length) *length = static_cast<uint32_t>(text.size());
                        return true;
                    }
                    // Relies on the ascending order of the log: with lines for frames 10 and 20, a
                    // request for 15 stops at 20 and reports no event.
                    if (line > frame) {
                        result = VONTRIX_RESULT_NO_EVENT_FOUND;
                        return true;
                    }
                    return false;
                });
            return opened ? result : VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE;
        }));
}

VONTRIX_EXPORT int32_t Vontrix_GetMultipleFrameDeadPixelXY(const char* key, int32_t first_frame,
                                                           VontrixDeadPixelVisitor visitor,
                                                           void* context) {
    return static_cast<VONTRIX_RESULT>(
        withProject(key, false, [&](const VontrixProjectSlot& s) -> int32_t {
            const bool opened = forEachDeadPixelLine(
                videoLogPath(s, "_dead_pixel.log"), [&](int32_t frame, const std::u16string& text) {
                    // Without a visitor the first line ends the reading, so the call only tells
                    // whether the log can be opened.
                    if (!visitor) return true;
                    // Returning false moves on to the next line; earlier frames are passed over
                    // this way.
                    if (frame < first_frame) return false;
                    // A nonzero answer from the visitor ends the reading, and the call still gives
                    // 0. The text belongs to the current line and is gone after the callback, so a
                    // visitor that needs it later must copy it. An exception thrown by the visitor
                    // ends in withProject as error 3.
                    return visitor(context, frame, text.c_str(),
                                   static_cast<uint32_t>(text.size())) != 0;
                });
            return opened ? 0 : VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE;
        }));
}

}  // extern "C"
