// Loudness of one loudness program after ITU-R BS.1770 / EBU R 128: momentary (400 ms),
// short-term (3 s), gated integrated loudness and the loudness range of EBU Tech 3342,
// plus the highest true peak of the program's channels.
#pragma once

#include <cstdint>
#include <memory>

namespace vontrix::audio {

constexpr int kMaxAudioChannels = 16;
constexpr int kProgramTextChars = 45;  // characters of one channel list in the settings

// Channel kinds of a program.
enum LoudnessChannelKind : int32_t {
    kChannelNotInProgram = 0,
    kChannelFront = 1,
    kChannelSurround = 2,
    kChannelExcluded = 3,
};

// 0.01 LU bins from -70 to +10 LUFS; each bin keeps its count and the exact energies of its
// blocks, so that gating costs one pass over the bins and memory never grows.
struct LoudnessHistogram {
    static constexpr int kBins = 8001;
    int32_t counts[kBins];
    double energies[kBins];  // sum of the exact block energies per bin
    int64_t blocks;          // blocks added
    double energy_sum;       // sum of every block's energy
    double last_gate;        // last relative gate, LUFS
};

// Allocates an empty histogram; nullptr when memory is short.
std::unique_ptr<LoudnessHistogram> loudness_histogram_new();
// Adds one block of energy (mean square, weighted) and loudness (LUFS); returns the bin of the
// new relative gate, gate_offset LU (-10 or -20) below the mean of every block so far.
int loudness_histogram_add(LoudnessHistogram& histogram, double energy, double loudness,
                           double gate_offset);
// Loudness of bin b (its lower edge), LUFS.
double loudness_histogram_level(int bin);

struct LoudnessState;

struct LoudnessMeter {
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    int16_t momentary = -1250;     // M, tenths of LUFS
    int16_t short_term = -1250;    // S, tenths of LUFS
    int16_t integrated = -1250;    // I, tenths of LUFS
    int16_t range = 0;             // LRA, tenths of LU
    int16_t true_peak_max = -999;  // highest true peak of the program so far, tenths of dBTP
    int16_t channel_true_peaks[kMaxAudioChannels] =
        {};                                // this frame's true peaks, set by the caller
    std::unique_ptr<LoudnessState> state;  // null until initialised

    bool initialised() const { return state != nullptr; }
    // Back to a new meter (outputs at their start values, no state).
    void reset();
    // Kind of channel c (LoudnessChannelKind); 0 before initialisation.
    int channel_kind(int c) const;
};

// The three channel lists of a program: comma-separated channel numbers 1 to 16, each text at
// most kProgramTextChars characters and not necessarily terminated.
struct LoudnessProgramText {
    const char* front = nullptr;
    const char* surround = nullptr;
    const char* excluded = nullptr;
};

// Sets the meter up for a program over interleaved audio of `channels` channels (1 to 16) at
// `sample_rate` Hz. The K-weighting filters are derived for that rate and the 100 ms step, the
// 400 ms and 3 s windows are counted in time. Returns 0, -1 when memory is short, -2 for a
// channel count or rate out of range.
int loudness_meter_init(LoudnessMeter& meter, int channels, int sample_rate,
                        const LoudnessProgramText& program);

// Feeds `frames` sample frames of interleaved signed 16-bit samples (the channel count given at
// initialisation), then raises the true-peak maximum with this frame's channel true peaks of
// the program's channels. Updates the meter's outputs; does nothing on an uninitialised meter.
void loudness_process(LoudnessMeter& meter, const int16_t* samples, int64_t frames);

// The K-weighting of BS.1770 as two biquads (pre-filter, RLB high-pass) for a sample rate.
struct KWeightingCoefficients {
    double pre_b[3], pre_a[3];  // a[0] = 1
    double rlb_b[3], rlb_a[3];
};
KWeightingCoefficients k_weighting_for_rate(double sample_rate);

// Exact loudness results as doubles, for tests and benchmarks.
struct LoudnessReadings {
    double momentary, short_term, integrated, range;  // LUFS, LUFS, LUFS, LU
};
LoudnessReadings loudness_readings(const LoudnessMeter& meter);

}  // namespace vontrix::audio
