// Names and short client texts of the analysis library's result codes.
#pragma once

#include <cstdint>

namespace sarnel::projects {

// Name for log lines ("ERROR_GUID_NOT_FOUND"); "Unknown error code" for a code without a row.
const char* resultCodeName(std::int32_t code);
// Short text for the client's "error_message"; "Unknown error code" for a code without a row.
const char* resultCodeText(std::int32_t code);

}  // namespace sarnel::projects
