// True peak after BS.1770 Annex 2: each channel is oversampled by a polyphase interpolation
// filter (4x below 96 kHz, 2x below 192 kHz, none above) whose history stays across analysis
// frames, so a peak between the last samples of one frame and the first of the next is seen.
#pragma once

#include <cstdint>

#include "LoudnessMeter.h"  // kMaxAudioChannels

namespace vontrix::audio {

class TruePeakMeter {
  public:
    static constexpr int kMaxFactor = 4;
    static constexpr int kTapsPerPhase = 12;

    // Sets up `channels` (1 to 16) channels at `sample_rate` Hz; returns 0, or -2 when out of
    // range.
    int init(int channels, int sample_rate);
    bool ready() const { return m_channels > 0; }
    int channels() const { return m_channels; }
    int factor() const { return m_factor; }

    // Measures `frames` sample frames of interleaved signed 16-bit samples. peaks[c] receives the
    // largest absolute oversampled value of channel c produced by this call (full scale 1.0).
    void process(const int16_t* samples, int64_t frames, double* peaks);

    // End of the signal: runs the filter over the silence that follows, so that the last
    // samples (still within the filter's delay) are measured too. peaks[c] as for process().
    void flush(double* peaks);

    // Clears the filter history (a new, unrelated signal follows).
    void reset();

  private:
    int m_channels = 0;
    int m_factor = 1;
    // Coefficients by tap and phase: lane p of tap j is the weight of the j-th newest input
    // sample for output phase p. Unused lanes are 0.
    alignas(16) float m_coef[kTapsPerPhase][kMaxFactor] = {};
    // History per channel twice over, so that the newest kTapsPerPhase samples are contiguous.
    alignas(16) float m_history[kMaxAudioChannels][2 * kTapsPerPhase] = {};
    int m_position[kMaxAudioChannels] = {};
};

// Tenths of dBTP of a linear peak rounded to one decimal; -1000 for no peak.
int16_t true_peak_tenths(double peak);

}  // namespace vontrix::audio
