// Reading the decoder message log ("<video sub-stream GUID>.ERROR.log"): blocks opened by a
// "Frame# n" line, each followed by "ERROR: ..." and "WARNING: ..." lines.
#pragma once

#include <cstdint>
#include <string>

#include "vontrix/results.h"

namespace vontrix::results {

// Counts the selected messages of the whole log and answers message record.index.
// Result 0, or 24 when the log cannot be opened (error_count -1).
int32_t readDecodingErrors(const std::string& path, VontrixDecodingErrors& record);

// The same for the block(s) of frame record.frame only. Result 0, or 24 (error_count 0).
int32_t readRuntimeDecodingErrors(const std::string& path, VontrixDecodingErrors& record);

}  // namespace vontrix::results
