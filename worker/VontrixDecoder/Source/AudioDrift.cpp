/*
 * Decides from a decaying average of clock differences whether to correct, then sizes the
 * correction from the newest difference alone. The caller keeps one state per output and passes it
 * in for each frame.
 */
#include "AudioDrift.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFramesBeforeCorrection = 20;  // the average needs this many differences
constexpr double kNoSyncSeconds = 10.0;      // clocks further apart have lost each other
constexpr int kMaxCorrectionPercent = 10;    // of a frame's samples

}  // namespace

AudioDrift audio_drift_for_output(int buffer_bytes, int bytes_per_second) {
    AudioDrift d;
    // About 0.794, whose 20th power is 0.01.
    d.coefficient = std::exp(std::log(0.01) / kFramesBeforeCorrection);
    d.threshold = bytes_per_second > 0 ? 2.0 * buffer_bytes / bytes_per_second : 0;
    return d;
}

int audio_drift_wanted_samples(AudioDrift& drift, int samples, double diff, int source_rate,
                               bool audio_is_master) {
    if (audio_is_master) return samples;
    if (std::isnan(diff) || std::fabs(diff) >= kNoSyncSeconds) {
        drift.accumulated = 0;
        drift.count = 0;
        return samples;
    }
    drift.accumulated = diff + drift.coefficient * drift.accumulated;
    if (drift.count < kFramesBeforeCorrection) {
        ++drift.count;
        return samples;
    }
    // A constant difference sums up to diff / (1 - coefficient), so this factor turns the sum back
    // into an average.
    if (std::fabs((1.0 - drift.coefficient) * drift.accumulated) < drift.threshold) return samples;
    const int wanted = samples + static_cast<int>(diff * source_rate);
    // For 1024 samples the limits are 921 and 1126; audio 10 ms ahead at 48000 Hz asks for 1504
    // and gets 1126.
    const int lowest = samples * (100 - kMaxCorrectionPercent) / 100;
    const int highest = samples * (100 + kMaxCorrectionPercent) / 100;
    return std::clamp(wanted, lowest, highest);
}
