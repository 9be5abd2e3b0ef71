// Loudness (M, S, I, LRA) with true peak of 16 channels at 48 kHz: seconds of audio analysed per
// second of wall time, ours side by side with libebur128 on the same samples.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <ebur128.h>

#include "LoudnessMeter.h"
#include "TruePeak.h"

using namespace vontrix::audio;

namespace {

constexpr int kChannels = 16;
constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kFrameMs = 40;  // analysis frame

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // Pink-ish programme material: filtered noise with a slow level change per channel.
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * kSeconds * kChannels);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    double state[kChannels] = {};
    for (size_t f = 0; f < samples.size() / kChannels; ++f) {
        double gain = 0.5 + 0.5 * std::sin(f * 2.0 * M_PI / (kRate * 7.0));
        for (int c = 0; c < kChannels; ++c) {
            state[c] = 0.9 * state[c] + noise(rng);
            samples[f * kChannels + c] =
                static_cast<int16_t>(std::clamp(state[c] * gain, -32768.0, 32767.0));
        }
    }
    const int64_t frames = static_cast<int64_t>(samples.size() / kChannels);
    const int64_t step = kRate * kFrameMs / 1000;

    // Ours: one meter over all channels plus the true peak, fed frame by frame.
    auto start = std::chrono::steady_clock::now();
    LoudnessMeter meter;
    TruePeakMeter peaks;
    loudness_meter_init(meter, kChannels, kRate,
                        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "", ""});
    peaks.init(kChannels, kRate);
    double framePeaks[kChannels];
    for (int64_t f = 0; f < frames; f += step) {
        int64_t n = std::min(step, frames - f);
        peaks.process(samples.data() + f * kChannels, n, framePeaks);
        for (int c = 0; c < kChannels; ++c)
            meter.channel_true_peaks[c] = true_peak_tenths(framePeaks[c]);
        loudness_process(meter, samples.data() + f * kChannels, n);
    }
    double ours = seconds(start);
    LoudnessReadings r = loudness_readings(meter);

    start = std::chrono::steady_clock::now();
    ebur128_state* st = ebur128_init(kChannels, kRate,
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I |
                                         EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    for (int c = 0; c < kChannels; ++c)
        ebur128_set_channel(st, c, EBUR128_LEFT);  // all front, as ours
    for (int64_t f = 0; f < frames; f += step) {
        int64_t n = std::min(step, frames - f);
        ebur128_add_frames_short(st, samples.data() + f * kChannels, n);
        double m = 0.0;
        ebur128_loudness_momentary(st, &m);  // as a meter that reports every frame would
    }
    double li = 0.0, lra = 0.0, tp = 0.0;
    ebur128_loudness_global(st, &li);
    ebur128_loudness_range(st, &lra);
    for (int c = 0; c < kChannels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        tp = std::max(tp, p);
    }
    double theirs = seconds(start);
    ebur128_destroy(&st);

    std::printf("audio: %d channels at %d Hz, %d s, analysis frames of %d ms\n", kChannels, kRate,
                kSeconds, kFrameMs);
    std::printf(
        "ours       : %8.1f s of audio per s  (I %.2f LUFS, LRA %.2f LU, TP max %.1f dBTP)\n",
        kSeconds / ours, r.integrated, r.range, meter.true_peak_max / 10.0);
    std::printf(
        "libebur128 : %8.1f s of audio per s  (I %.2f LUFS, LRA %.2f LU, TP max %.1f dBTP)\n",
        kSeconds / theirs, li, lra, 20 * std::log10(tp));
    std::printf("ratio ours/libebur128: %.2f (target >= 1)\n", theirs / ours);
    return 0;
}
