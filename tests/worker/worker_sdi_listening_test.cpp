// Listening to SDI input: a replayed capture file in a displaying run (SDL's dummy drivers)
// plays the chosen embedded channel pair through the listening output, whose played bytes the
// worker copies to a file for the test; the analysis of the pairs goes on beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SdiCapture.h"
#include "VontrixAPI.h"
#include "WorkerRun.h"

namespace {

using vontrix::platform::SampleWidth;

constexpr int kSampleRate = 48000;
constexpr int kFramesPlayed = 150;  // six seconds of input, read faster than it plays
constexpr int kMeasuredSamples = kSampleRate / 10;  // 0.1 s: lines 10 Hz apart
constexpr double kLineHz = double(kSampleRate) / kMeasuredSamples;
constexpr int kHighestToneHz = 8000;

// Interleaved 16-bit stereo as the output played it.
struct Played {
    std::vector<int16_t> samples;
    size_t frames() const { return samples.size() / 2; }
};

Played readPlayed(const vt::fs::path& file) {
    Played p;
    if (!vt::fs::exists(file)) return p;
    const std::string bytes = vt::readFile(file);
    p.samples.resize(bytes.size() / sizeof(int16_t));
    std::memcpy(p.samples.data(), bytes.data(), p.samples.size() * sizeof(int16_t));
    return p;
}

// Frequency with the most power in the channel (0 left, 1 right) over kMeasuredSamples
// sample frames from `first`, on lines kLineHz apart.
double dominantHz(const Played& p, size_t first, int channel) {
    double best = 0, bestPower = -1;
    for (double hz = kLineHz; hz <= kHighestToneHz; hz += kLineHz) {
        const double w = 2 * M_PI * hz / kSampleRate;
        const double coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (int n = 0; n < kMeasuredSamples; ++n) {
            const double s0 = p.samples[2 * (first + n) + channel] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

// First sample frame that is not silence (the output plays silence until the first block).
size_t firstSound(const Played& p) {
    size_t f = 0;
    while (f < p.frames() && p.samples[2 * f] == 0 && p.samples[2 * f + 1] == 0) ++f;
    return f;
}

struct ListeningRun {
    std::unique_ptr<wt::WorkerRun> run;
    Played played;
    std::string log;
};

// A replay of a 625-line capture played for kFramesPlayed frames; the project's audio keys
// name the channel pairs from `firstPair` (0-7) on, wrapping: the analysis follows the keys,
// the listening output plays channels 1 and 2.
ListeningRun runListening(const std::string& name, const char* audioDriver, uint32_t mode,
                          int firstPair) {
    vt::TempDir media("sdi_listen_media");
    const vt::fs::path capture = media / (name + ".dtsdi");
    vt::makeSdiCapture(capture, vt::SdiCaptureLayout{1, SampleWidth::Bits10, 5});
    const vt::fs::path dump = media / "played.s16";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", audioDriver, 1);
    setenv("VONTRIX_LISTENING_DUMP", dump.c_str(), 1);

    VontrixRawInputParameter raw{};
    raw.raw_input_mode = 2;
    wt::RunRequest request;
    request.mode = DISPLAY_VIDEO | DISPLAY_AUDIO | ANALYSE_VIDEO | mode;
    request.audio_checks = (mode & ANALYSE_AUDIO) != 0;
    request.raw = &raw;
    request.timeout_s = 120;
    request.prepare = [firstPair](const std::string&, VontrixAnalysisSettings& s,
                                  VontrixCheckSelection& sel) {
        s.decoding_offset_frames = 0;
        s.decoding_duration_frames = kFramesPlayed;
        char keys[8][sizeof s.audio_sub_guids[0]];
        for (int k = 0; k < 8; ++k) std::memcpy(keys[k], s.audio_sub_guids[k], sizeof keys[k]);
        for (int k = 0; k < 8; ++k)
            std::memcpy(s.audio_sub_guids[k], keys[(firstPair + k) % 8], sizeof keys[k]);
        std::strncpy(s.audio_program_guid, "sdi_pairs", sizeof s.audio_program_guid);
        sel.audio_integration_time = 40;  // one audio frame per picture
    };
    ListeningRun out;
    out.run = wt::runWorker(name, capture.string(), request);
    out.played = readPlayed(dump);
    out.log = vt::readFile(out.run->dir / (out.run->project.key + "_log.txt"));
    unsetenv("VONTRIX_LISTENING_DUMP");
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_VIDEODRIVER");
    return out;
}

struct ListeningCase {
    const char* name;
    uint32_t mode;  // added to the displaying run
    int firstPair;
};

class SdiListening : public ::testing::TestWithParam<ListeningCase> {};

// The output plays channels 1 and 2 whichever pair the keys name first, left and right each
// with its channel's tone, and the run ends at its segment; with the analysis on, every pair
// is still measured with its tone.
TEST_P(SdiListening, PlaysTheFirstPair) {
    const ListeningCase& c = GetParam();
    const ListeningRun r = runListening(c.name, "dummy", c.mode, c.firstPair);
    ASSERT_EQ(r.run->project.create_result, 0);
    EXPECT_TRUE(r.run->finished) << r.log;
    EXPECT_EQ(r.run->status.error, 0);
    EXPECT_NE(r.log.find("SDI listening audio: channel pair 1"), std::string::npos) << r.log;

    const size_t first = firstSound(r.played);
    ASSERT_GE(r.played.frames(), first + 2 * kMeasuredSamples) << r.log;
    for (size_t at : {first, first + kMeasuredSamples})
        for (int side = 0; side < 2; ++side)
            EXPECT_NEAR(dominantHz(r.played, at, side), vt::sdiToneHz(side), kLineHz)
                << "side " << side << " at sample frame " << at;

    if (!(c.mode & ANALYSE_AUDIO)) return;
    // The merged measure lists the pairs in key order.
    const auto audio = r.run->audio(0);
    ASSERT_GE(audio.size(), static_cast<size_t>(kFramesPlayed - 2));
    for (const wt::AudioRecord& rec : audio) {
        ASSERT_EQ(rec.head.channels, 16);
        for (int ch = 0; ch < 16; ++ch) {
            const int pair = (c.firstPair + ch / 2) % 8;
            EXPECT_NEAR(vt::measuredHz(rec.channel[ch].dominating_freq),
                        vt::sdiToneHz(2 * pair + ch % 2), vt::kSpectralLineHz)
                << "frame " << rec.head.frame_number << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SdiListening,
                         ::testing::Values(ListeningCase{"listen_keys_from_pair1", 0, 0},
                                           ListeningCase{"listen_keys_from_pair3", 0, 2},
                                           ListeningCase{"listen_analysed", ANALYSE_AUDIO, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdiListening, ADeviceThatRefusesLeavesTheRunWithoutListening) {
    const ListeningRun r = runListening("listen_nodevice", "none_here", ANALYSE_AUDIO, 0);
    ASSERT_EQ(r.run->project.create_result, 0);
    EXPECT_TRUE(r.run->finished) << r.log;
    EXPECT_EQ(r.run->status.error, 0);
    EXPECT_NE(r.log.find("audio open failed"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("SDI listening audio: channel pair"), std::string::npos);
    EXPECT_TRUE(r.played.samples.empty());
    EXPECT_GE(r.run->audio(0).size(), static_cast<size_t>(kFramesPlayed - 2));
}

}  // namespace
