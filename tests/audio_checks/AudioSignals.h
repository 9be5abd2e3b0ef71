// Test signals made by the ffmpeg command, and the outside loudness references (libebur128 and
// ffmpeg's ebur128 filter) run on the very same samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace audiotest {

struct Pcm {
    int sample_rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    std::string path;              // the raw s16le file
    int64_t frames() const {
        return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
};

// Renders an ffmpeg audio source (e.g. "sine=frequency=1000", an aevalsrc expression) to raw
// signed 16-bit samples at the given rate and channel count.
Pcm makePcm(const std::string& name, const std::string& source, int sampleRate, int channels);

// A 1 kHz sine (or `frequency`) on every channel whose amplitude steps through `levels` dBFS,
// `secondsEach` per step, written to the test's work folder as <name>.s16.
Pcm steppedSine(const std::string& name, const std::vector<double>& levelsDbfs, double secondsEach,
                int sampleRate, int channels, double frequency = 1000.0);

struct Reference {
    double integrated = 0.0;  // LUFS
    double range = 0.0;       // LU
    double true_peak = 0.0;   // dBTP, highest of the channels (libebur128 only)
};

// libebur128 over the samples (every channel a front channel).
Reference libebur128(const Pcm& pcm);
// ffmpeg's ebur128 filter over the raw file: its summary's I and LRA.
Reference ffmpegEbur128(const Pcm& pcm);

}  // namespace audiotest
