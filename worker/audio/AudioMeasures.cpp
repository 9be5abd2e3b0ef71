/*
 * Computes the per-frame measures directly from interleaved samples, where sample f of channel c
 * sits at f * channels + c. The functions keep no state between calls and can run in any order,
 * since each writes its own entries of the channel blocks. measure_spectrum is built on audio_fft;
 * the others work on the samples in the time domain.
 */
#include "AudioMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vontrix::audio {

namespace {

constexpr double kMeterScale = 38.0;  // the mute meter: 38 x log10(r) + 100, below 0 is mute
constexpr double kMeterOffset = 100.0;
constexpr int kNoiseLevel = 95;     // dB of a spectral line counted as noise
constexpr int kNoiseLines = 150;    // more lines than this above kNoiseLevel make noise
constexpr double kBinScale = 1.15;  // dominant-frequency value = bin / 1.15 x 100

// Casts without a range check; its one caller passes values between -10 and 10.
int16_t roundHalfAway(double v) { return static_cast<int16_t>(std::lround(v)); }

}  // namespace

void measure_levels(const int16_t* samples, int64_t frames, int channels, ChannelValues* values) {
    for (int c = 0; c < channels; ++c) {
        int64_t sum = 0;
        bool clipped = false;
        for (int64_t f = 0; f < frames; ++f) {
            int32_t s = samples[f * channels + c];
            // The square fits 32 bits, as 32768 squared is 2^30, while the sum needs 64.
            sum += s * s;
            clipped |= s == 32767 || s == -32767;  // -32768 is not counted
        }
        ChannelValues& v = values[c];
        // The integer division drops fractions, so a mean square below 1 counts as no audio: a
        // single sample of 1 among 1920 zeros gives 0. This branch also keeps zero out of the
        // logarithm below.
        int64_t meanSquare = frames > 0 ? sum / frames : 0;
        double rms = std::sqrt(static_cast<double>(meanSquare));
        if (frames <= 0 || rms == 0.0) {
            v[VONTRIX_AUDIO_CHECK_DBFS] = kSilentLevel;
            v[VONTRIX_AUDIO_CHECK_MUTE] = 0;
            v[VONTRIX_AUDIO_CHECK_NO_AUDIO] = 1;
            v[VONTRIX_AUDIO_CHECK_CLIPPING] = 0;
            v[VONTRIX_AUDIO_CHECK_SAMPLE_CLIPPING] = 0;
            continue;
        }
        // The reference is the RMS of a full-scale sine, so such a sine reads 0 dB. An RMS of 2317
        // gives r = -1, hence meter 62 and level -20.
        double r = std::log10(rms / kFullScaleSineRms);
        long meter = std::lround(kMeterScale * r + kMeterOffset);
        long level = std::lround(20.0 * r);
        // The level is already rounded, so anything above -0.5 dB sets the flag.
        v[VONTRIX_AUDIO_CHECK_CLIPPING] = level >= 0 ? 1 : 0;
        // After rounding, the meter turns negative at about -52.9 dB; from there down the reported
        // level is the fixed kMuteLevel instead of the computed one.
        v[VONTRIX_AUDIO_CHECK_MUTE] = meter < 0 ? 1 : 0;
        v[VONTRIX_AUDIO_CHECK_DBFS] = static_cast<int16_t>(meter < 0 ? kMuteLevel : level);
        v[VONTRIX_AUDIO_CHECK_NO_AUDIO] = 0;
        v[VONTRIX_AUDIO_CHECK_SAMPLE_CLIPPING] = clipped ? 1 : 0;
    }
}

// Copies the input to the outputs in bit-reversed order, then combines it there in stages of
// doubling size. The inputs must not share memory with the outputs, because the copy would
// overwrite values not yet read.
void audio_fft(int n, bool inverse, const double* real_in, const double* imag_in, double* real_out,
               double* imag_out) {
    if (n < 2 || (n & (n - 1)) != 0 || real_in == nullptr || real_out == nullptr ||
        imag_out == nullptr)
        return;
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int i = 0; i < n; ++i) {
        int r = 0;
        // Mirrors the index bits: for n = 8, index 1 (001) goes to 4 (100) and 3 (011) to 6 (110).
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        real_out[r] = real_in[i];
        imag_out[r] = imag_in ? imag_in[i] : 0.0;
    }
    const double pi = 3.14159265358979323846;
    const double sign = inverse ? 1.0 : -1.0;
    for (int size = 2; size <= n; size <<= 1) {
        double step = sign * 2.0 * pi / size;
        // Twiddles by the recurrence w(k+1) = 2 cos(step) w(k) - w(k-1).
        double cos2 = std::cos(2.0 * step), sin2 = std::sin(2.0 * step);
        double cos1 = std::cos(step), sin1 = std::sin(step);
        double twice = 2.0 * cos1;
        for (int start = 0; start < n; start += size) {
            // Starting two steps back lets the recurrence produce w(0) = 1 in the first round.
            // Restarting for each group keeps rounding errors from carrying over into the next
            // one.
            double cPrev1 = cos1, sPrev1 = -sin1;  // w(-1)
            double cPrev2 = cos2, sPrev2 = -sin2;  // w(-2)
            for (int k = 0; k < size / 2; ++k) {
                double wr = twice * cPrev1 - cPrev2;
                double wi = twice * sPrev1 - sPrev2;
                cPrev2 = cPrev1;
                sPrev2 = sPrev1;
                cPrev1 = wr;
                sPrev1 = wi;
                int a = start + k, b = a + size / 2;
                double tr = wr * real_out[b] - wi * imag_out[b];
                double ti = wr * imag_out[b] + wi * real_out[b];
                // The lower half is written first because it needs the old value at a, which the
                // additions below change.
                real_out[b] = real_out[a] - tr;
                imag_out[b] = imag_out[a] - ti;
                real_out[a] += tr;
                imag_out[a] += ti;
            }
        }
    }
    // Dividing by n makes a forward transform followed by an inverse one return the input.
    if (inverse) {
        for (int i = 0; i < n; ++i) {
            real_out[i] /= n;
            imag_out[i] /= n;
        }
    }
}

int measure_spectrum(const int16_t* samples, int64_t frames, int channels, ChannelValues* values) {
    constexpr int N = kSpectrumPoints;
    for (int c = 0; c < channels; ++c) {
        values[c][VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY] = 0;
        values[c][VONTRIX_AUDIO_CHECK_AUDIO_NOISE] = 0;
    }
    // Samples beyond the first 512 are ignored; a shorter frame leaves zeros at the end of x.
    const int64_t used = std::min<int64_t>(frames, N);
    for (int c = 0; c < channels; ++c) {
        double x[N] = {};
        double re[N], im[N];
        for (int64_t f = 0; f < used; ++f) x[f] = samples[f * channels + c];
        audio_fft(N, false, x, nullptr, re, im);

        float mag[N / 2] = {};
        int lvl[N / 2] = {};
        // Starts at 1, so a constant offset in the signal can be neither the dominant line nor
        // noise. mag is scaled by N while lvl uses the unscaled power, so kNoiseLevel refers to
        // unscaled values.
        for (int j = 1; j < N / 2; ++j) {
            float r = static_cast<float>(re[j]), i = static_cast<float>(im[j]);
            float power = r * r + i * i;
            mag[j] = std::sqrt(power) / N;
            lvl[j] = power > 0.0f ? static_cast<int>(10.0f * std::log10(power)) : 0;
        }
        float largest = -99999.9f;
        for (int j = 0; j < N / 2; ++j) largest = std::max(largest, mag[j]);
        // Prevents a division by zero for silence; every line then gives 1 in the test below and
        // peak stays 0.
        if (largest <= 0.0f) largest = 1.0f;
        int peak = 0;
        for (int j = 0; j < N / 2; ++j) {
            // The truncated ratio lets near ties match, and the highest matching bin wins. With a
            // largest line of 200, lines from about 199.99 up qualify.
            if (static_cast<int>((mag[j] * 100.0f + 1.0f) / largest) == 100) peak = j;
        }
        // Bin 10 gives 869. The highest bin, 255, gives 22173, which still fits 16 bits.
        values[c][VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY] =
            static_cast<int16_t>(peak / kBinScale * 100.0);

        int count = 0, sum = 0;
        for (int j = 0; j < N / 2; ++j) {
            if (lvl[j] > kNoiseLevel) {
                ++count;
                sum += lvl[j];
            }
        }
        // The score is the average level of the noisy lines. Only whole levels above 95 are
        // summed, so the result is either 0 or between 96 and 100.
        int score = count > kNoiseLines ? std::min(sum / count, 100) : 0;
        values[c][VONTRIX_AUDIO_CHECK_AUDIO_NOISE] = static_cast<int16_t>(std::max(score, 0));
    }
    return 0;
}

void measure_phase_correlation(const int16_t* samples, int64_t frames, int channels,
                               ChannelValues* values) {
    for (int r = 0; r < channels; ++r) {
        // Starts at r because the measure is symmetric: each pair is computed once and stored in
        // both channels' rows. The pair of a channel with itself is included.
        for (int k = r; k < channels; ++k) {
            int64_t inPhase = 0, outOfPhase = 0, equal = 0;
            for (int64_t f = 0; f < frames; ++f) {
                int32_t a = samples[f * channels + r], b = samples[f * channels + k];
                equal += a == b;
                // A zero has no sign, so such a pair counts for neither side, though it still
                // counts towards equal.
                if (a != 0 && b != 0) {
                    if ((a > 0) == (b > 0))
                        ++inPhase;
                    else
                        ++outOfPhase;
                }
            }
            int64_t total = inPhase + outOfPhase;
            // Ranges from -10 (always opposite signs) to 10 (always the same). With three quarters
            // of the pairs in phase it is 5, stored as 16; with no usable pairs it is 0, stored as
            // 11.
            double q = total > 0 ? (static_cast<double>(inPhase) / total -
                                    static_cast<double>(outOfPhase) / total) *
                                       10.0
                                 : 0.0;
            int g = roundHalfAway(q);
            // Sets truly identical channels apart from merely in-phase ones: they store 22 instead
            // of 21.
            if ((g == 10 || g == -10) && equal == frames) g = g < 1 ? -11 : 11;
            values[r][VONTRIX_AUDIO_CHECK_PHASE_COR_1 + k] = static_cast<int16_t>(g + 11);
            values[k][VONTRIX_AUDIO_CHECK_PHASE_COR_1 + r] = static_cast<int16_t>(g + 11);
        }
    }
    // Columns of absent channels are cleared, so they hold no value from an earlier use of the
    // block.
    for (int r = 0; r < channels; ++r)
        for (int k = channels; k < kMaxAudioChannels; ++k)
            values[r][VONTRIX_AUDIO_CHECK_PHASE_COR_1 + k] = 0;
}

}  // namespace vontrix::audio
