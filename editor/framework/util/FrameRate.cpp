/*
 * Turns rate codes into frames per second and seconds per frame by table lookup.
 */
#include "FrameRate.h"

namespace Cb {
namespace {

// frames per second by code, from code 1
constexpr double kFramesPerSecond[] = {
    24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0,
    48000.0 / 1001, 48.0, 50.0, 60000.0 / 1001, 60.0,
};
constexpr int kCodes = sizeof(kFramesPerSecond) / sizeof(kFramesPerSecond[0]);

}  // namespace

double getFramesPerSecond(FrameRate rate) {
    // Code 1 is entry 0, so eFrameRate25 (3) reads entry 2, 25.0.
    return rate >= 1 && rate <= kCodes ? kFramesPerSecond[rate - 1] : 0.0;
}

double getFrameDuration(FrameRate rate) {
    double fps = getFramesPerSecond(rate);
    return fps > 0.0 ? 1.0 / fps : 0.0;
}

}  // namespace Cb
