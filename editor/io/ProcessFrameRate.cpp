/*
 * Keeps one process-wide rate in an atomic that the setter stores and the getter loads.
 */
#include "ProcessFrameRate.h"

#include <atomic>

namespace {
constexpr double kDefaultFramesPerSecond = 25.0;
std::atomic<double> g_framesPerSecond{kDefaultFramesPerSecond};
}  // namespace

void video_set_frame_rate(Cb::FrameRate rate) {
    // Relaxed order is enough: no other data is published with the value.
    g_framesPerSecond.store(rate == 0 ? kDefaultFramesPerSecond : Cb::getFramesPerSecond(rate),
                            std::memory_order_relaxed);
}

double video_get_frame_rate() { return g_framesPerSecond.load(std::memory_order_relaxed); }
