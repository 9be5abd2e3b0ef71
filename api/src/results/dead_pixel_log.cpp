#include "results/dead_pixel_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace vontrix::results {
namespace {

// The frame part as the standard string-to-integer conversion reads it; false for text
// without leading digits or outside the 32-bit range.
bool parseFrame(const std::string& text, int32_t& frame) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    frame = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool forEachDeadPixelLine(const std::string& path,
                          const std::function<bool(int32_t, const std::u16string&)>& visit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        if (in.eof()) break;  // no line end yet: the worker is still writing it
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        int32_t frame = 0;
        if (!parseFrame(line.substr(0, colon), frame)) continue;
        std::u16string positions;
        if (colon != std::string::npos)
            for (size_t i = colon + 1; i < line.size(); ++i)
                positions += char16_t(static_cast<unsigned char>(line[i]));
        if (visit(frame, positions)) break;
    }
    return true;
}

}  // namespace vontrix::results
