// Per-frame audio measures over interleaved signed 16-bit samples: RMS level with mute,
// no-audio and clipping flags, sample clipping, the 512-point spectrum (dominant frequency and
// noise score) and the phase correlation between channels. Each writes only its own values
// of the channel blocks.
#pragma once

#include <cstdint>

#include "LoudnessMeter.h"  // kMaxAudioChannels

namespace vontrix::audio {

// Values of one channel block, by audio check id.
constexpr int kAudioValues = 29;
using ChannelValues = int16_t[kAudioValues];

enum AudioValue : int {
    kValueLevel = 0,              // dBFS, whole dB relative to a full-scale sine
    kValueMute = 1,
    kValueNoAudio = 2,
    kValueClipping = 3,
    kValueSampleClipping = 4,
    kValueLoudnessM = 5,          // tenths of LUFS
    kValueLoudnessS = 6,
    kValueLoudnessI = 7,
    kValueLoudnessRange = 8,      // tenths of LU
    kValuePhaseFirst = 9,         // 9 + k: phase correlation with channel k, 0..22
    kValueDominantFrequency = 25,
    kValueTruePeak = 26,          // tenths of dBTP
    kValueTruePeakMax = 27,       // tenths of dBTP
    kValueNoise = 28,             // 0..100
};

constexpr int kSpectrumPoints = 512;
constexpr int kFullScaleSineRms = 23170;
constexpr int kSilentLevel = -100;  // dB, channel without audio
constexpr int kMuteLevel = -54;     // dB, channel below the mute threshold

// Values 0 to 4 of channels 0 to channels-1 over `frames` sample frames.
void measure_levels(const int16_t* samples, int64_t frames, int channels, ChannelValues* values);

// Values 25 and 28 of every channel from the first 512 sample frames (zeros after a shorter
// frame). Always 0.
int measure_spectrum(const int16_t* samples, int64_t frames, int channels, ChannelValues* values);

// Values 9 to 24 of every channel.
void measure_phase_correlation(const int16_t* samples, int64_t frames, int channels,
                               ChannelValues* values);

// Unnormalised DFT of n points (a power of two, at least 2), radix 2; `inverse` flips the
// exponent's sign and divides by n. `imag_in` may be null (zeros). Other sizes or missing
// buffers leave the outputs untouched.
void audio_fft(int n, bool inverse, const double* real_in, const double* imag_in,
               double* real_out, double* imag_out);

}  // namespace vontrix::audio
