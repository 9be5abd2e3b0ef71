// Video formats of the editor framework, and whether a format is interlaced.
#pragma once

#include <cstdint>

namespace Cb::Image::Video {

enum Format : int32_t {
    eFormatUnknown = 0,
    eFormat625i25 = 1,    // 720x576, 50 fields per second
    eFormat525i2997 = 2,  // 720x486, 59.94 fields per second
    eFormat1080i25 = 3,
    eFormat1080i2997 = 4,
    eFormat720p50 = 5,
    eFormat720p5994 = 6,
    eFormat1080p25 = 7,
    eFormat1080p50 = 8,
    eFormat2160p50 = 9,
};

class Interface {
  public:
    static bool isInterlaced(Format format);
};

}  // namespace Cb::Image::Video
