/*
 * Translates the library's numeric result codes into two strings, one for the log and one for the
 * client, from a single constant table. Both lookups go through rowOf, which answers null for a
 * code the table does not cover, and both then fall back to the same text. The strings are
 * literals, so the returned pointers stay valid for the life of the process and must not be freed.
 */
#include "projects/ResultCodes.h"

#include <array>

namespace sarnel::projects {

namespace {

// Shared by both lookups, so log and client show the same words for a code without a row.
constexpr const char* kUnknown = "Unknown error code";
// Client text for failures whose detail is kept to the log. Code 14, for example, is logged as
// ERROR_GUID_NOT_FOUND while its client text is "internal error".
constexpr const char* kInternal = "internal error";

// A row has both strings or neither: rowOf tests the name alone, so a row with a name but no text
// would hand a null pointer to callers that build strings from it. The position in the table is
// the code, so rows can't be removed or reordered.
struct CodeRow {
    const char* name;  // null: the code has no row
    const char* text;
};

// Indexed by the code; codes 40 to 42 are never produced and have no row.
constexpr std::array<CodeRow, 57> kRows{{
    {"OK", "OK"},
    {"PROJECT_ALREADY_OPENED", kInternal},
    {"MAX_NUM_OF_PROJECTS_REACHED", kInternal},
    {"ERROR_UNKNOWN_EXCEPTION", kInternal},
    {"CANNOT_FIND_VONTRIX_DIRECTORY", kInternal},
    {"RESULT_ERROR", kInternal},
    {"WRONG_INPUT_PARAMETER", kInternal},
    {"ERROR_OPENING_INPUT_FILE", "error opening file"},
    {"ERROR_READING_INPUT_FORMAT", "error reading format"},
    {"ERROR_FINDING_STREAM_INFO", "error stream info"},
    {"ERROR_CANNOT_OPEN_AUDIO_OUTPUT", kInternal},
    {"ERROR_CANNOT_OPEN_DECODER", kInternal},
    {"INVALID ERROR 12", "INVALID ERROR 12"},
    {"ERROR_NO_VIDEO_OR_AUDIO_FOUND", "no video or audio"},
    {"ERROR_GUID_NOT_FOUND", kInternal},
    {"ERROR_CANNOT_OPEN_PROCESS", kInternal},
    {"ERROR_CANNOT_TERMINATE_PROCESS", kInternal},
    {"ERROR_WRONG_PARAMETER", kInternal},
    {"ERROR_FRAME_NOT_DECODED", kInternal},
    {"DECODING_NOT_FINISHED_YET", kInternal},
    {"MAX_NUM_OF_ACTIVE_PROJECTS_REACHED", kInternal},
    {"ERROR_VIDEO_PID_NOT_FOUND", kInternal},
    {"ERROR_AUDIO_PID_NOT_FOUND", kInternal},
    {"ERROR_FRAME_NOT_FOUND", kInternal},
    {"NO_EVENT_FOUND", kInternal},
    {"ERROR_CANNOT_STORE_PROJECT_BIN", kInternal},
    {"ERROR_SUB_GUID_NOT_FOUND", kInternal},
    {"ERROR_CANNOT_DELETE_ACTIVE_PROJECT", kInternal},
    {"ERROR_VIDEO_AND_AUDIO_PID_NOT_FOUND", kInternal},
    {"ERROR_AUDIO_SUB_GUID_NOT_FOUND", kInternal},
    {"ERROR_VIDEO_SUB_GUID_NOT_FOUND", kInternal},
    {"ERROR_VIDEO_AND_AUDIO_SUB_GUID_NOT_FOUND", kInternal},
    {"ERROR_WRONG_FRAME_STORE_MODE_PARAMETER", kInternal},
    {"ERROR_INVALID_DECODING_SETTINGS", kInternal},
    {"ERROR_INVALID_DECODING_MODE", kInternal},
    {"ERROR_WRONG_THRESHOLD_SETTING", kInternal},
    {"ERROR_CANNOT_OPEN_BIN_LOGFILE", kInternal},
    {"ERROR_CANNOT_RESET_DECODER_LIST", kInternal},
    {"ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS", kInternal},
    {"ERROR_PREMATURE_END_OF_ANALYSIS", kInternal},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"ERROR_SETUP_INCOMPLETE", kInternal},
    {"VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING", kInternal},
    {"DTAPI_ERROR_SDI_INPUT_FORMAT_CHANGED", "input format changed"},
    {"DTAPI_ERROR_SDI_INVALID_INPUT_FORMAT", "invalid input format"},
    {"DTAPI_ERROR_CANNOT_CONNECT_TO_OUTPUT_DEVICE", "DTAPI_ERROR_CANNOT_CONNECT_TO_OUTPUT_DEVICE"},
    {"DTAPI_ERROR_CANNOT_CONNECT_TO_INPUT_DEVICE", "cannot connect to input dev"},
    {"DTAPI_ERROR_INVALID_OUTPUT_FORMAT", "DTAPI_ERROR_INVALID_OUTPUT_FORMAT"},
    {"ERROR_GUID_ALREADY_USED", kInternal},
    {"ERROR_INVALID_INPUT_SIGNAL", kInternal},
    {"DTAPI_ERROR_CANNOT_READ_ASI_INPUT", kInternal},
    {"ERROR_INCOMPATIBLE_PROJECT_VERSION", kInternal},
    {"ERROR_MAX_NUM_THRESHOLD_SETTING", kInternal},
    {"DTAPI_ERROR_READ_FRAME_TIMEOUT", "Read frame timeout"},
    {"DTAPI_ERROR_PORT_ALREADY_IN_USE", "Port already in use"},
}};

// Code -1 becomes 4294967295 and fails the size test; 41 lies inside the table but has a null
// name. Both give null, as does 57, the first code past the end.
const CodeRow* rowOf(std::int32_t code) {
    // Negative codes compare as large unsigned numbers and find no row.
    const auto index = static_cast<std::uint32_t>(code);
    // The size test has to come first, since the second half already indexes the table.
    if (index >= kRows.size() || !kRows[index].name) return nullptr;
    return &kRows[index];
}

}  // namespace

const char* resultCodeName(std::int32_t code) {
    const auto* row = rowOf(code);
    return row ? row->name : kUnknown;
}

// Meant for replies and exceptions; code 7 gives "error opening file" here and
// ERROR_OPENING_INPUT_FILE from resultCodeName.
const char* resultCodeText(std::int32_t code) {
    const auto* row = rowOf(code);
    return row ? row->text : kUnknown;
}

}  // namespace sarnel::projects
