/*
 * Measures programme loudness from 16-bit samples in steps of 100 ms. loudness_process cuts the
 * input at step ends, filterRun applies the K-weighting and sums squares per channel, and
 * evaluateStep turns a finished step into momentary, short-term, integrated and range values. The
 * last two are gated through histograms, so memory use stays fixed however long the stream is. A
 * meter needs loudness_meter_init before it measures anything, and its filters and windows span
 * calls, so samples must come in order. Nothing here locks.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

namespace vontrix::audio {

namespace {

// Analog prototypes of the two K-weighting stages; the bilinear transform of these gives the
// 48 kHz coefficients of BS.1770 and the matching filters at any other rate.
constexpr double kShelfFrequencyHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandGainExponent = 0.4996667741545416;
constexpr double kHighPassFrequencyHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kLoudnessOffset = -0.691;         // dB, BS.1770 channel-sum offset
constexpr double kAbsoluteGate = -70.0;            // LUFS
constexpr double kIntegratedRelativeGate = -10.0;  // LU below the mean block energy
constexpr double kRangeRelativeGate = -20.0;       // LU below the mean short-term energy
constexpr double kEmptyEnergy = 1e-12;             // energy of a window that is not yet full
constexpr double kSurroundWeight = 1.41;
constexpr int kMomentaryBlocks = 4;      // 400 ms of 100 ms steps
constexpr int kShortTermBlocks = 30;     // 3 s of 100 ms steps
constexpr double kHistogramStep = 0.01;  // LU per histogram bin
constexpr double kFilterFloor = 1e-30;   // filter state below this is flushed (no denormals)
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;

// Rounds to tenths, so -23.04 becomes -230, and clamps to the 16-bit range. The negated comparison
// is deliberate: every comparison with NaN is false, so NaN takes the first return.
int16_t toTenths(double value) {
    double t = std::round(value * 10.0);
    if (!(t > -32768.0)) return -32768;  // also NaN
    if (t > 32767.0) return 32767;
    return static_cast<int16_t>(t);
}

// The floor keeps zero out of the logarithm. kEmptyEnergy itself comes out as -120.691 LUFS, below
// the absolute gate, so windows that are not yet full never reach the histograms.
double energyToLoudness(double energy) {
    return 10.0 * std::log10(std::max(energy, kEmptyEnergy)) + kLoudnessOffset;
}

// Bin 0 starts at the absolute gate: -22.995 LUFS lies 47.005 LU above it and falls into bin 4700.
// Lower values and NaN go to bin 0, higher ones than the table covers to the last bin, so the
// result is always a valid index.
int loudnessToBin(double loudness) {
    double b = std::trunc((loudness - kAbsoluteGate) / kHistogramStep);
    if (!(b > 0.0)) return 0;
    if (b > LoudnessHistogram::kBins - 1) return LoudnessHistogram::kBins - 1;
    return static_cast<int>(b);
}

// Marks the channels listed in one comma-separated text with a kind.
void markChannels(const char* text, int kind, int32_t* kinds) {
    if (text == nullptr) return;
    // The text may fill its whole field without a terminator, so the search stops at the field's
    // size.
    size_t length = 0;
    while (length < static_cast<size_t>(kProgramTextChars) && text[length] != '\0') ++length;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && text[end] != ',') ++end;
        // One character longer than the field and zero-filled, so strtol always finds an end.
        char piece[kProgramTextChars + 1] = {};
        std::copy(text + start, text + end, piece);
        char* after = nullptr;
        errno = 0;
        long number = std::strtol(piece, &after, 10);
        // Channel numbers count from 1. Empty, non-numeric and out-of-range pieces are skipped
        // without an error: "1, 2,,x" marks the first two channels.
        if (after != piece && errno == 0 && number >= 1 && number <= kMaxAudioChannels)
            kinds[number - 1] = kind;
        start = end + 1;
    }
}

}  // namespace

// Everything one meter carries between calls. kinds is indexed by stream channel, whereas the
// weights, filter states and block_sum are indexed by position among the measured channels;
// channel_index maps the second to the first.
struct LoudnessState {
    int channels = 0;
    int sample_rate = 0;
    int32_t kinds[kMaxAudioChannels] = {};
    // The program's measured channels (non-zero weight), in channel order.
    int active = 0;
    int channel_index[kMaxAudioChannels] = {};
    double weight[kMaxAudioChannels] = {};
    KWeightingCoefficients k = {};
    // Transposed direct form II states of both stages, per measured channel.
    double pre_s1[kMaxAudioChannels] = {}, pre_s2[kMaxAudioChannels] = {};
    double rlb_s1[kMaxAudioChannels] = {}, rlb_s2[kMaxAudioChannels] = {};
    double block_sum[kMaxAudioChannels] = {};  // squared K-weighted samples of the current step
    int64_t block_length = 0;                  // sample frames per 100 ms step
    // Stays below block_length between calls, since a full step is evaluated at once.
    int64_t block_fill = 0;                    // sample frames of the current step so far
    // Weighted energy sums of the last 30 steps (ring); a window is the sum of its steps, so
    // nothing accumulates rounding error and nothing can drift below zero.
    double step_energy[kShortTermBlocks] = {};
    // The slot written next, which is also the oldest step once the ring is full.
    int step_position = 0;
    int64_t steps = 0;                               // steps completed
    std::unique_ptr<LoudnessHistogram> blocks;       // momentary blocks above the absolute gate
    std::unique_ptr<LoudnessHistogram> short_terms;  // short-term values above the absolute gate
    double momentary = 0.0, short_term = 0.0;        // LUFS
    // Holds the gate value until a momentary block reaches the absolute gate.
    double integrated = kAbsoluteGate;               // LUFS
    double range = 0.0;                              // LU
};

// Constructor and destructor are defined here because destroying the state needs the complete
// LoudnessState.
LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

// Drops the state, so loudness_process does nothing and channel_kind reports no channel until the
// meter is set up again. The readings are in tenths: -1250 stands for -125.0.
void LoudnessMeter::reset() {
    state.reset();
    momentary = short_term = integrated = -1250;
    range = 0;
    true_peak_max = -999;
    std::fill(std::begin(channel_true_peaks), std::end(channel_true_peaks), 0);
}

int LoudnessMeter::channel_kind(int c) const {
    if (!state || c < 0 || c >= kMaxAudioChannels) return kChannelNotInProgram;
    return state->kinds[c];
}

// Returns null instead of throwing when memory runs out; loudness_meter_init tests for that.
std::unique_ptr<LoudnessHistogram> loudness_histogram_new() {
    auto histogram = std::unique_ptr<LoudnessHistogram>(new (std::nothrow) LoudnessHistogram);
    if (!histogram) return nullptr;
    std::fill(std::begin(histogram->counts), std::end(histogram->counts), 0);
    std::fill(std::begin(histogram->energies), std::end(histogram->energies), 0.0);
    histogram->blocks = 0;
    histogram->energy_sum = 0.0;
    histogram->last_gate = kAbsoluteGate;
    return histogram;
}

// The lower edge of a bin: 4700 gives -23.00.
double loudness_histogram_level(int bin) { return kAbsoluteGate + bin * kHistogramStep; }

// Adds one block and returns the bin of the relative gate, which is the loudness of the mean
// energy so far plus gate_offset. With a mean at -20 LUFS and an offset of -10 the gate lies at
// -30, near bin 4000. A gate below -70 maps to bin 0, so the absolute gate still holds.
int loudness_histogram_add(LoudnessHistogram& h, double energy, double loudness,
                           double gate_offset) {
    int bin = loudnessToBin(loudness);
    ++h.counts[bin];
    h.energies[bin] += energy;
    ++h.blocks;
    h.energy_sum += energy;
    double mean = h.blocks > 0 ? h.energy_sum / static_cast<double>(h.blocks) : kEmptyEnergy;
    h.last_gate = energyToLoudness(mean) + gate_offset;
    return loudnessToBin(h.last_gate);
}

KWeightingCoefficients k_weighting_for_rate(double rate) {
    KWeightingCoefficients c = {};
    const double pi = 3.14159265358979323846;

    // The tangent compensates for the frequency warping of the bilinear transform, so the corner
    // stays at the same frequency at every rate. Dividing by a0 brings pre_a[0] to 1, which
    // filterRun relies on by never reading it.
    double k = std::tan(pi * kShelfFrequencyHz / rate);
    double vh = std::pow(10.0, kShelfGainDb / 20.0);
    double vb = std::pow(vh, kShelfBandGainExponent);
    double a0 = 1.0 + k / kShelfQ + k * k;
    c.pre_b[0] = (vh + vb * k / kShelfQ + k * k) / a0;
    c.pre_b[1] = 2.0 * (k * k - vh) / a0;
    c.pre_b[2] = (vh - vb * k / kShelfQ + k * k) / a0;
    c.pre_a[0] = 1.0;
    c.pre_a[1] = 2.0 * (k * k - 1.0) / a0;
    c.pre_a[2] = (1.0 - k / kShelfQ + k * k) / a0;

    k = std::tan(pi * kHighPassFrequencyHz / rate);
    a0 = 1.0 + k / kHighPassQ + k * k;
    // filterRun has these three values written into its arithmetic, so a change here needs the
    // same change there. They are not divided by a0, unlike those of the first stage.
    c.rlb_b[0] = 1.0;
    c.rlb_b[1] = -2.0;
    c.rlb_b[2] = 1.0;
    c.rlb_a[0] = 1.0;
    c.rlb_a[1] = 2.0 * (k * k - 1.0) / a0;
    c.rlb_a[2] = (1.0 - k / kHighPassQ + k * k) / a0;
    return c;
}

// Builds the new state completely before handing it to the meter, so a failure leaves the meter's
// previous state in place. Returns 0, -2 for a channel count or rate out of range, or -1 when
// memory runs out. The published readings are not changed; reset does that.
int loudness_meter_init(LoudnessMeter& meter, int channels, int sample_rate,
                        const LoudnessProgramText& program) {
    if (channels < 1 || channels > kMaxAudioChannels || sample_rate < kMinSampleRate ||
        sample_rate > kMaxSampleRate)
        return -2;
    auto s = std::unique_ptr<LoudnessState>(new (std::nothrow) LoudnessState);
    if (!s) return -1;
    s->blocks = loudness_histogram_new();
    s->short_terms = loudness_histogram_new();
    if (!s->blocks || !s->short_terms) return -1;

    s->channels = channels;
    s->sample_rate = sample_rate;
    // A later list overrides an earlier one.
    markChannels(program.front, kChannelFront, s->kinds);
    markChannels(program.surround, kChannelSurround, s->kinds);
    markChannels(program.excluded, kChannelExcluded, s->kinds);
    for (int c = 0; c < channels; ++c) {
        double w = s->kinds[c] == kChannelFront      ? 1.0
                   : s->kinds[c] == kChannelSurround ? kSurroundWeight
                                                     : 0.0;
        // Channels without weight are left out of the lists, so they are never filtered. Marked
        // numbers beyond the stream's channel count drop out too, because the loop ends at
        // `channels`.
        if (w == 0.0) continue;
        s->channel_index[s->active] = c;
        s->weight[s->active] = w;
        ++s->active;
    }
    s->k = k_weighting_for_rate(sample_rate);
    // 44100 Hz gives 4410 sample frames per step, and 11025 Hz gives 1103, rounded up from 1102.5.
    s->block_length = std::max<int64_t>(1, std::llround(sample_rate / 10.0));
    meter.state = std::move(s);
    return 0;
}

namespace {

// Runs both filter stages and adds the squared output to block_sum. The caller must not pass
// samples beyond the end of the current step, since their energy would count towards the wrong
// one.
void filterRun(LoudnessState& s, const int16_t* samples, int64_t frames) {
    const int channels = s.channels;
    const int active = s.active;
    const double pb0 = s.k.pre_b[0], pb1 = s.k.pre_b[1], pb2 = s.k.pre_b[2];
    const double pa1 = s.k.pre_a[1], pa2 = s.k.pre_a[2];
    const double ra1 = s.k.rlb_a[1], ra2 = s.k.rlb_a[2];
    constexpr double scale = 1.0 / 32768.0;
    for (int i = 0; i < active; ++i) {
        // One channel at a time keeps its filter states in registers.
        const int16_t* in = samples + s.channel_index[i];
        double p1 = s.pre_s1[i], p2 = s.pre_s2[i];
        double r1 = s.rlb_s1[i], r2 = s.rlb_s2[i];
        double sum = 0.0;
        for (int64_t f = 0; f < frames; ++f) {
            double x = in[f * channels] * scale;
            double y = pb0 * x + p1;
            // p1 takes the old p2, so it must be updated first; the same holds for r1 and r2
            // below.
            p1 = pb1 * x - pa1 * y + p2;
            p2 = pb2 * x - pa2 * y;
            double z = y + r1;
            // The numerator 1, -2, 1 of the second stage, written out.
            r1 = -2.0 * y - ra1 * z + r2;
            r2 = y - ra2 * z;
            sum += z * z;
        }
        s.pre_s1[i] = p1;
        s.pre_s2[i] = p2;
        s.rlb_s1[i] = r1;
        s.rlb_s2[i] = r2;
        s.block_sum[i] += sum;
    }
}

// During silence the filter states decay towards zero and would reach denormal numbers, which many
// processors handle slowly. Once per step is often enough to cut that off.
void flushDenormals(LoudnessState& s) {
    for (int i = 0; i < s.active; ++i) {
        for (double* v : {&s.pre_s1[i], &s.pre_s2[i], &s.rlb_s1[i], &s.rlb_s2[i]})
            if (std::fabs(*v) < kFilterFloor) *v = 0.0;
    }
}

// Mean weighted energy per sample frame over the newest steps, walking backwards through the ring:
// with step_position 1 and four steps it reads slots 0, 29, 28 and 27. Until enough steps exist it
// returns kEmptyEnergy, so momentary values start after 400 ms and short-term ones after 3 s.
double windowEnergy(const LoudnessState& s, int steps) {
    if (s.steps < steps) return kEmptyEnergy;
    double sum = 0.0;
    int p = s.step_position;
    for (int i = 0; i < steps; ++i) {
        p = p == 0 ? kShortTermBlocks - 1 : p - 1;
        sum += s.step_energy[p];
    }
    return sum / static_cast<double>(steps * s.block_length);
}

// Loudness of the bins from `gate` upwards: rank `rank` (0-based) counted from the bottom.
double levelAtRank(const LoudnessHistogram& h, int gate, int64_t rank) {
    int64_t seen = 0;
    for (int b = gate; b < LoudnessHistogram::kBins; ++b) {
        seen += h.counts[b];
        // Half a bin is added to report the middle of the bin. With three values in the gate's
        // bin, ranks 0 to 2 fall there and rank 3 in the next filled bin.
        if (seen > rank) return loudness_histogram_level(b) + kHistogramStep / 2.0;
    }
    return loudness_histogram_level(LoudnessHistogram::kBins - 1);
}

// Called once for each full step. The step must be in the ring and counted before the windows are
// read, because both end with it.
void evaluateStep(LoudnessState& s) {
    double energy = 0.0;
    for (int i = 0; i < s.active; ++i) {
        energy += s.weight[i] * s.block_sum[i];
        // Cleared here so that the next step starts from zero; the filter states carry on.
        s.block_sum[i] = 0.0;
    }
    s.step_energy[s.step_position] = energy;
    s.step_position = (s.step_position + 1) % kShortTermBlocks;
    ++s.steps;
    flushDenormals(s);

    double p4 = windowEnergy(s, kMomentaryBlocks);
    double p3 = windowEnergy(s, kShortTermBlocks);
    s.momentary = energyToLoudness(p4);
    s.short_term = energyToLoudness(p3);

    // A momentary block is taken at every step, so consecutive blocks share three of their four
    // steps.
    if (s.momentary >= kAbsoluteGate) {
        const LoudnessHistogram& h = *s.blocks;
        int gate = loudness_histogram_add(*s.blocks, p4, s.momentary, kIntegratedRelativeGate);
        // The relative gate moves with each new block, so the sum is rebuilt from the bins every
        // time. The bins hold the actual energies, so only the gate's position is limited to the
        // 0.01 LU grid, not the mean.
        int64_t n = 0;
        double e = 0.0;
        for (int b = gate; b < LoudnessHistogram::kBins; ++b) {
            n += h.counts[b];
            e += h.energies[b];
        }
        // If no block lies above the gate, the previous value stays.
        if (n > 0) s.integrated = energyToLoudness(e / static_cast<double>(n));
    }
    if (s.short_term >= kAbsoluteGate) {
        const LoudnessHistogram& h = *s.short_terms;
        int gate = loudness_histogram_add(*s.short_terms, p3, s.short_term, kRangeRelativeGate);
        int64_t n = 0;
        for (int b = gate; b < LoudnessHistogram::kBins; ++b) n += h.counts[b];
        if (n > 0) {
            // Nearest-rank 10th and 95th percentiles of the gated short-term values.
            auto low = static_cast<int64_t>(static_cast<double>(n - 1) * 0.10 + 0.5);
            // With 100 values the ranks are 10 and 94. With a single value both are 0 and the
            // range is 0.
            auto high = static_cast<int64_t>(static_cast<double>(n - 1) * 0.95 + 0.5);
            s.range = levelAtRank(h, gate, high) - levelAtRank(h, gate, low);
        }
    }
}

}  // namespace

// Takes any number of sample frames. The caller sets channel_true_peaks beforehand; they are
// merged into true_peak_max on every call, even when no step ends.
void loudness_process(LoudnessMeter& meter, const int16_t* samples, int64_t frames) {
    if (!meter.state || samples == nullptr) return;
    LoudnessState& s = *meter.state;
    bool evaluated = false;
    while (frames > 0) {
        int64_t n = std::min(frames, s.block_length - s.block_fill);
        filterRun(s, samples, n);
        samples += n * s.channels;
        frames -= n;
        s.block_fill += n;
        if (s.block_fill == s.block_length) {
            s.block_fill = 0;
            evaluateStep(s);
            evaluated = true;
        }
    }
    // The public readings change only when a step was completed, and show the latest one. At 48
    // kHz with calls of 1920 sample frames, the first step of 4800 ends in the third call.
    if (evaluated) {
        meter.momentary = toTenths(s.momentary);
        meter.short_term = toTenths(s.short_term);
        meter.integrated = toTenths(s.integrated);
        meter.range = toTenths(s.range);
    }
    for (int c = 0; c < s.channels; ++c) {
        if (s.kinds[c] != kChannelNotInProgram)
            meter.true_peak_max = std::max(meter.true_peak_max, meter.channel_true_peaks[c]);
    }
}

// Gives the unrounded values in LUFS and LU, where the meter's own fields hold tenths; a meter
// without state gives the same -125.0 that reset publishes.
LoudnessReadings loudness_readings(const LoudnessMeter& meter) {
    if (!meter.state) return {-125.0, -125.0, -125.0, 0.0};
    const LoudnessState& s = *meter.state;
    return {s.momentary, s.short_term, s.integrated, s.range};
}

}  // namespace vontrix::audio
