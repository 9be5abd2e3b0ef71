// The loudness meter against the EBU test signals of Tech 3341 and Tech 3342 and against two
// outside meters on the same samples: libebur128 and ffmpeg's ebur128 filter.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AudioSignals.h"
#include "LoudnessMeter.h"

using namespace vontrix::audio;
using audiotest::Pcm;

namespace {

// NaN cannot be mistaken for a real reading, but it is unequal even to itself, so the tests must
// detect it with `std::isnan` and not with `==`.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Feeds the whole signal and reads the meter once at the end. Pass `keep` to inspect the meter's
// own fields afterwards, which hold tenths as integers, while the returned readings are
// floating-point.
LoudnessReadings measure(const Pcm& pcm, const char* front, const char* surround = "",
                         int64_t chunkFrames = 1920, LoudnessMeter* keep = nullptr) {
    LoudnessMeter local;
    LoudnessMeter& meter = keep ? *keep : local;
    // The three lists name front, surround and excluded channels, in that order; the last stays
    // empty here.
    EXPECT_EQ(loudness_meter_init(meter, pcm.channels, pcm.sample_rate, {front, surround, ""}), 0);
    // The last chunk may be short: 20 s at 44.1 kHz is 882000 frames, which leaves 720 after 459
    // chunks of 1920.
    for (int64_t f = 0; f < pcm.frames(); f += chunkFrames)
        loudness_process(meter, pcm.samples.data() + f * pcm.channels,
                         std::min(chunkFrames, pcm.frames() - f));
    return loudness_readings(meter);
}

struct EbuCase {
    const char* name;
    std::vector<double> levels;  // dBFS of each step
    double seconds;              // per step
    double integrated;           // expected LUFS, or kNone
    double range;                // expected LU, or kNone
};

// Tech 3341 (integrated) and Tech 3342 (range) stereo 1 kHz cases.
const EbuCase kEbuCases[] = {
    {"i23", {-23}, 20, -23.0, kNone},
    {"i33", {-33}, 20, -33.0, kNone},
    {"gate3", {-36, -23, -23, -23, -23, -23, -23, -36}, 10, -23.0, kNone},
    {"gate4", {-72, -36, -23, -23, -23, -23, -23, -23, -36, -72}, 10, -23.0, kNone},
    {"lra1", {-20, -30}, 20, kNone, 10.0},
    {"lra2", {-20, -15}, 20, kNone, 5.0},
    {"lra3", {-40, -20}, 20, kNone, 20.0},
    {"lra4", {-50, -35, -20, -35, -50}, 20, kNone, 15.0},
};

class EbuSignals : public ::testing::TestWithParam<std::tuple<EbuCase, int>> {};

TEST_P(EbuSignals, ReadTheirLoudnessAndAgreeWithOutsideMeters) {
    const auto& [c, rate] = GetParam();
    Pcm pcm = audiotest::steppedSine(std::string(c.name) + "_" + std::to_string(rate), c.levels,
                                     c.seconds, rate, 2);
    // Checks the generated signal before measuring it: a missing or shortened step would shift
    // loudness and range and look like a meter error.
    ASSERT_EQ(pcm.frames(), static_cast<int64_t>(rate * c.seconds * c.levels.size()));
    LoudnessReadings ours = measure(pcm, "1,2");
    if (!std::isnan(c.integrated)) {
        // In "gate3" the relative gate has to drop the two -36 steps. Averaged in, they would pull
        // the result to about -24.2 LUFS, far outside the tolerance.
        EXPECT_NEAR(ours.integrated, c.integrated, 0.1);
    }
    if (!std::isnan(c.range)) {
        // In "lra4" the mean is about -26.7 LUFS, so the range gate 20 LU below it drops the -50
        // steps and leaves -35 to -20, a range of 15. In "lra3" the gate lies near -43, so -40
        // stays in.
        EXPECT_NEAR(ours.range, c.range, 1.0);
    }

    auto lib = audiotest::libebur128(pcm);
    // Both values are compared with the outside meters in every case, including those where the
    // table expects only one of them.
    EXPECT_NEAR(ours.integrated, lib.integrated, 0.1);
    EXPECT_NEAR(ours.range, lib.range, 0.1);
    auto ff = audiotest::ffmpegEbur128(pcm);
    // ffmpeg prints one decimal: compare at that resolution.
    EXPECT_NEAR(std::round(ours.integrated * 10) / 10, ff.integrated, 0.1 + 1e-9);
    EXPECT_NEAR(std::round(ours.range * 10) / 10, ff.range, 0.1 + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Tech3341And3342, EbuSignals,
                         ::testing::Combine(::testing::ValuesIn(kEbuCases),
                                            ::testing::Values(48000, 44100)),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. Adding the rate, as in "gate3_48000", keeps the two
                             // runs of each case apart.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(KWeighting, DerivedFiltersAt48kHzAreTheStandardsCoefficients) {
    KWeightingCoefficients k = k_weighting_for_rate(48000);
    const double pre_b[] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
    const double pre_a[] = {1.0, -1.69065929318241, 0.73248077421585};
    const double rlb_a[] = {1.0, -1.99004745483398, 0.99007225036621};
    for (int i = 0; i < 3; ++i) {
        // The filters are computed from the sample rate, so they match the published decimals only
        // to within a small tolerance.
        EXPECT_NEAR(k.pre_b[i], pre_b[i], 1e-7) << i;
        EXPECT_NEAR(k.pre_a[i], pre_a[i], 1e-7) << i;
        EXPECT_NEAR(k.rlb_a[i], rlb_a[i], 1e-7) << i;
    }
    // These must be exact: 1, -2, 1 sum to zero, so a constant offset in the signal contributes
    // nothing to loudness.
    EXPECT_EQ(k.rlb_b[0], 1.0);
    EXPECT_EQ(k.rlb_b[1], -2.0);
    EXPECT_EQ(k.rlb_b[2], 1.0);
}

TEST(LoudnessMeter, BroadbandAudioReadsTheSameAtEveryRate) {
    // Pink and brown noise weigh the whole K-weighting curve, not just its value at 1 kHz:
    // filters made for 48 kHz read about 0.2 LU high at 44.1 kHz and 0.7 LU low at 96 kHz.
    for (const char* colour : {"pink", "brown"}) {
        for (int rate : {44100, 48000, 96000, 32000}) {
            Pcm pcm = audiotest::makePcm(std::string(colour) + "_" + std::to_string(rate),
                                         std::string("anoisesrc=c=") + colour +
                                             ":a=0.2:seed=9:d=8:r=" + std::to_string(rate),
                                         rate, 2);
            // The default chunk of 1920 frames lasts 60 ms at 32 kHz but 20 ms at 96 kHz, so the
            // feeding pattern also differs between rates.
            LoudnessReadings r = measure(pcm, "1,2");
            EXPECT_NEAR(r.integrated, audiotest::libebur128(pcm).integrated, 0.1)
                << colour << " " << rate;
            EXPECT_NEAR(std::round(r.integrated * 10) / 10,
                        audiotest::ffmpegEbur128(pcm).integrated, 0.1 + 1e-9)
                << colour << " " << rate;
        }
    }
}

TEST(LoudnessMeter, ChannelWeightsAndListParsing) {
    // Full-scale 1 kHz on channel 1 only of four channels.
    Pcm pcm = audiotest::makePcm("fs1k_4ch", "aevalsrc=sin(2*PI*1000*t)*0.99997|0|0|0:s=48000:d=2",
                                 48000, 4);
    struct Case {
        const char* front;
        const char* surround;
        // A full-scale 1 kHz sine on one front channel reads -3.0 LUFS. As surround its energy is
        // multiplied by 1.41, giving about -1.5.
        double momentary;  // LUFS, kNone: nothing measured (-120.7)
    } cases[] = {
        {"1", "", -3.0},     {"", "1", -3.0 + 10 * std::log10(1.41)},  // surround weight +1.5 LU
        {"1,x,3", "", -3.0},  // a piece that is no number is skipped
        {"0,17", "", kNone},  // out of range marks nothing
        {"", "", kNone},     {"2,3", "1", -3.0 + 10 * std::log10(1.41)},
    };
    for (const auto& c : cases) {
        LoudnessMeter meter;
        LoudnessReadings r = measure(pcm, c.front, c.surround, 4800, &meter);
        if (std::isnan(c.momentary)) {
            // With no channel in the program, momentary loudness rests at its floor of -120.7,
            // while integrated loudness has its own floor of -70.0.
            EXPECT_EQ(meter.momentary, -1207) << c.front << "/" << c.surround;
            EXPECT_EQ(meter.integrated, -700) << c.front << "/" << c.surround;
        } else {
            EXPECT_NEAR(r.momentary, c.momentary, 0.05) << c.front << "/" << c.surround;
        }
    }
    LoudnessMeter meter;
    ASSERT_EQ(loudness_meter_init(meter, 4, 48000, {"1,x,3", "2", "3"}), 0);
    // Lists count channels from 1 and `channel_kind` from 0, so index 0 is the channel written as
    // "1".
    EXPECT_EQ(meter.channel_kind(0), kChannelFront);
    EXPECT_EQ(meter.channel_kind(1), kChannelSurround);
    EXPECT_EQ(meter.channel_kind(2), kChannelExcluded);  // a later list overrides
    EXPECT_EQ(meter.channel_kind(3), kChannelNotInProgram);
}

TEST(LoudnessMeter, SilenceAfterLoudAudioStaysFiniteAndFloored) {
    // 5 s full-scale noise, then 20 s of digital silence.
    Pcm pcm = audiotest::makePcm("loud_then_silent",
                                 "aevalsrc=if(lt(t,5),0.999*(2*random(0)-1),0)|if(lt(t,5),0.999*(2*"
                                 "random(1)-1),0):s=48000:d=25",
                                 48000, 2);
    LoudnessMeter meter;
    LoudnessReadings r = measure(pcm, "1,2", "", 4800, &meter);
    // The logarithm of zero energy would be minus infinity; the meter has to keep it out of every
    // reading.
    EXPECT_TRUE(std::isfinite(r.momentary) && std::isfinite(r.short_term) &&
                std::isfinite(r.integrated));
    // The 20 s of silence outlast both the momentary and the 3 s short-term window, so nothing of
    // the noise remains in either.
    EXPECT_EQ(meter.momentary, -1207);
    EXPECT_EQ(meter.short_term, -1207);
    EXPECT_GT(meter.integrated, -100);  // the loud part stays in the integrated value
    EXPECT_NEAR(r.integrated, audiotest::libebur128(pcm).integrated, 0.1);

    LoudnessMeter silent;
    // Four seconds of stereo zeros, long enough to fill the short-term window; no block passes the
    // gate, so integrated stays at its floor and range at 0.
    Pcm zeros{48000, 2, std::vector<int16_t>(48000 * 2 * 4), ""};
    measure(zeros, "1,2", "", 4800, &silent);
    EXPECT_EQ(silent.momentary, -1207);
    EXPECT_EQ(silent.short_term, -1207);
    EXPECT_EQ(silent.integrated, -700);
    EXPECT_EQ(silent.range, 0);
}

TEST(LoudnessMeter, TruePeakMaximumOnlyGrowsOverProgramChannels) {
    LoudnessMeter meter;
    ASSERT_EQ(loudness_meter_init(meter, 3, 48000, {"1", "2", ""}), 0);
    // The block is silent: the peaks come from `channel_true_peaks`, which the caller fills, and
    // not from these samples.
    std::vector<int16_t> block(480 * 3);
    EXPECT_EQ(meter.true_peak_max, -999);
    // Channel 3 holds the highest value in each row and must be ignored. The second row peaks at
    // -80 and leaves the maximum at -60; the third raises it to -10.
    const int16_t frames[][3] = {{-120, -60, 0}, {-200, -80, 30}, {-10, -300, 50}};
    const int16_t expect[] = {-60, -60, -10};  // channel 3 is not in the program
    for (int i = 0; i < 3; ++i) {
        // The peaks must be in place before `loudness_process` runs, as that call folds them into
        // the maximum.
        std::copy(frames[i], frames[i] + 3, meter.channel_true_peaks);
        loudness_process(meter, block.data(), 480);
        EXPECT_EQ(meter.true_peak_max, expect[i]) << i;
    }
}

}  // namespace
