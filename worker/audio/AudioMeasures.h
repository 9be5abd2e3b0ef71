// Per-frame audio measures over interleaved signed 16-bit samples: RMS level with mute,
// no-audio and clipping flags, sample clipping, the 512-point spectrum (dominant frequency and
// noise score) and the phase correlation between channels. Each writes only its own values
// of the channel blocks.
#pragma once

#include <cstdint>

#include "LoudnessMeter.h"  // kMaxAudioChannels
#include "vontrix/records.h"

namespace vontrix::audio {

// Values of one channel block, by audio check id (VontrixAudioCheckId).
constexpr int kAudioValues = VONTRIX_AUDIO_CHECK_END;
using ChannelValues = int16_t[kAudioValues];
static_assert(sizeof(AudioFrameResult::values[0]) == sizeof(ChannelValues));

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
void audio_fft(int n, bool inverse, const double* real_in, const double* imag_in, double* real_out,
               double* imag_out);

}  // namespace vontrix::audio
