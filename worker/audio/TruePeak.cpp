#include "TruePeak.h"

#include <algorithm>
#include <cmath>

namespace vontrix::audio {

namespace {

typedef float Lanes __attribute__((vector_size(16)));  // one lane per output phase

constexpr double kKaiserBeta = 5.0;
constexpr double kWindowHalfWidth = TruePeakMeter::kTapsPerPhase / 2.0 + 0.5;  // input samples

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

double kaiser(double t) {
    double u = t / kWindowHalfWidth;
    if (u <= -1.0 || u >= 1.0) return 0.0;
    return besselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) / besselI0(kKaiserBeta);
}

double sinc(double t) {
    const double pi = 3.14159265358979323846;
    return t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
}

}  // namespace

int TruePeakMeter::init(int channels, int sample_rate) {
    if (channels < 1 || channels > kMaxAudioChannels || sample_rate <= 0) return -2;
    m_channels = channels;
    m_factor = sample_rate < 96000 ? 4 : sample_rate < 192000 ? 2 : 1;
    constexpr int T = kTapsPerPhase;
    for (auto& tap : m_coef) std::fill(std::begin(tap), std::end(tap), 0.0f);
    // Output phase p lies p / factor samples after the input sample T/2 taps back; phase 0
    // reproduces that sample exactly (the sinc's zero crossings fall on the other taps).
    for (int p = 0; p < m_factor; ++p) {
        double weights[T];
        double sum = 0.0;
        for (int i = 0; i < T; ++i) {  // i = 0 is the oldest sample of the window
            int j = T - 1 - i;         // taps back from the newest
            double t = j - T / 2 + static_cast<double>(p) / m_factor;
            weights[i] = sinc(t) * kaiser(t);
            sum += weights[i];
        }
        for (int i = 0; i < T; ++i) m_coef[i][p] = static_cast<float>(weights[i] / sum);
    }
    reset();
    return 0;
}

void TruePeakMeter::reset() {
    for (auto& h : m_history) std::fill(std::begin(h), std::end(h), 0.0f);
    std::fill(std::begin(m_position), std::end(m_position), 0);
}

void TruePeakMeter::process(const int16_t* samples, int64_t frames, double* peaks) {
    constexpr int T = kTapsPerPhase;
    constexpr float scale = 1.0f / 32768.0f;
    Lanes coef[T];
    for (int i = 0; i < T; ++i)
        for (int p = 0; p < kMaxFactor; ++p) coef[i][p] = m_coef[i][p];

    for (int c = 0; c < m_channels; ++c) {
        float* h = m_history[c];
        int pos = m_position[c];
        Lanes top = {0.0f, 0.0f, 0.0f, 0.0f};
        const int16_t* in = samples + c;
        for (int64_t f = 0; f < frames; ++f) {
            float x = in[f * m_channels] * scale;
            h[pos] = x;
            h[pos + T] = x;
            pos = pos + 1 == T ? 0 : pos + 1;
            const float* w = h + pos;  // oldest to newest
            Lanes acc = coef[0] * w[0];
            for (int i = 1; i < T; ++i) acc += coef[i] * w[i];
            Lanes magnitude = acc < 0.0f ? -acc : acc;
            top = top > magnitude ? top : magnitude;
        }
        m_position[c] = pos;
        float best = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
        peaks[c] = best;
    }
}

void TruePeakMeter::flush(double* peaks) {
    // A whole filter length of silence brings the last sample past every tap.
    const int16_t silence[kTapsPerPhase * kMaxAudioChannels] = {};
    process(silence, kTapsPerPhase, peaks);
}

int16_t true_peak_tenths(double peak) {
    if (!(peak > 0.0)) return -1000;
    double db = std::round(20.0 * std::log10(peak) * 10.0);
    return static_cast<int16_t>(std::clamp(db, -1000.0, 1000.0));
}

}  // namespace vontrix::audio
