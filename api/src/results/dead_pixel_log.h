// Reading the dead-pixel log ("<video sub-stream GUID>_dead_pixel.log"): a heading line,
// then "frame:(x,y);(x,y);..." per frame in ascending frame order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vontrix::results {

// Calls visit(frame, positions) for each whole, well-formed line after the heading, in log
// order, until it returns true. Lines whose frame part is not a number in the 32-bit range,
// and a last line still without its line end, are skipped. False when the log cannot be opened.
bool forEachDeadPixelLine(const std::string& path,
                          const std::function<bool(int32_t, const std::u16string&)>& visit);

}  // namespace vontrix::results
