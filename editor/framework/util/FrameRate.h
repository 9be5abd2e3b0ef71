// Frame-rate codes of the editor framework. Code 0 and codes outside 1..10 are unknown rates:
// 0 frames per second, 0 seconds per frame.
#pragma once

#include <cstdint>

namespace Cb {

enum FrameRate : int32_t {
    eFrameRateUnknown = 0,
    eFrameRate23_976 = 1,
    eFrameRate24 = 2,
    eFrameRate25 = 3,
    eFrameRate29_97 = 4,
    eFrameRate30 = 5,
    eFrameRate47_952 = 6,
    eFrameRate48 = 7,
    eFrameRate50 = 8,
    eFrameRate59_94 = 9,
    eFrameRate60 = 10,
};

double getFramesPerSecond(FrameRate rate);
// seconds per frame
double getFrameDuration(FrameRate rate);

}  // namespace Cb
