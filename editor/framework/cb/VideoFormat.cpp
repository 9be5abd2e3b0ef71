/*
 * Tells interlaced formats by a fixed list; a format not listed, eFormatUnknown included, counts
 * as not interlaced.
 */
#include "VideoFormat.h"

namespace Cb::Image::Video {

bool Interface::isInterlaced(Format format) {
    switch (format) {
        case eFormat625i25:
        case eFormat525i2997:
        case eFormat1080i25:
        case eFormat1080i2997:
            return true;
        default:
            return false;
    }
}

}  // namespace Cb::Image::Video
