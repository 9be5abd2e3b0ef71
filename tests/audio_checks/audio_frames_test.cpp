// Analysis frames and the per-frame measures on signals made by ffmpeg: true peak in every
// frame, levels, clipping, phase correlation, dominant frequency, noise, frame timing and the
// loudness window.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "AudioFrameAnalyser.h"
#include "AudioResultQueue.h"
#include "AudioSignals.h"

using namespace vontrix::audio;
using audiotest::Pcm;

namespace {

// Results are copied in delivery order, so index k of the vector is the k-th finished frame.
// `analyse` hands this sink to the analyser, and the tests then compare that index with frame
// numbers, timestamps and sample positions.
struct Collect : AudioFrameSink {
    std::vector<AudioFrameResult> results;
    void onFrame(const AudioFrameResult& r) override { results.push_back(r); }
};

// Switches on the three optional measures but leaves the loudness programs and the segment fields
// at their defaults; tests that need those set them on the returned copy before calling `analyse`.
AudioAnalysisSetup merged(const Pcm& pcm, int integrationMs) {
    AudioAnalysisSetup s;
    s.sample_rate = pcm.sample_rate;
    s.channels = pcm.channels;
    s.integration_ms = integrationMs;
    s.true_peak = s.spectrum = s.phase = true;
    return s;
}

// Feeds the whole signal in uneven chunks.
std::vector<AudioFrameResult> analyse(const Pcm& pcm, const AudioAnalysisSetup& setup,
                                      AudioFrameAnalyser* keep = nullptr) {
    AudioFrameAnalyser local;
    // With `keep` the caller's analyser does the work, so its frame positions can still be queried
    // after the run; otherwise a local one is dropped on return.
    AudioFrameAnalyser& a = keep ? *keep : local;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // one.
    EXPECT_EQ(a.open(setup), 0);
    Collect sink;
    // A fixed seed gives the same chunk sizes on each run, so a failure at a chunk border can be
    // repeated.
    std::mt19937 rng(3);
    for (int64_t f = 0; f < pcm.frames();) {
        // Chunks hold 1 to 3000 frames, cut to what is left at the end. Against analysis frames of
        // 1920 samples, one chunk may finish none, one or two of them, so state must carry over
        // between `feed` calls.
        int64_t n = std::min<int64_t>(pcm.frames() - f, 1 + rng() % 3000);
        // Samples are interleaved, so the pointer advances by frames times channels, while the
        // length passed on is counted in frames.
        a.feed(pcm.samples.data() + f * pcm.channels, n, 0, sink);
        f += n;
    }
    return sink.results;
}

// Rows are channels counted from 0; columns are the VONTRIX_AUDIO_CHECK ids.
int16_t value(const AudioFrameResult& r, int channel, int id) { return r.values[channel][id]; }

TEST(AudioFrames, TruePeakOfAQuarterRateSineIsReadInEveryFrame) {
    // Samples fall 45 degrees off the peaks: the sample peak is 3.01 dB below the true peak.
    for (int rate : {48000, 44100}) {
        // 7 ms at 44.1 kHz is 308.7 samples, so frame lengths cannot all be equal there; 40 ms
        // gives 1764 exactly.
        for (int integration : {40, 7}) {
            Pcm pcm =
                audiotest::makePcm("tp_" + std::to_string(rate),
                                   "aevalsrc=0.5*sin(2*PI*" + std::to_string(rate / 4.0) +
                                       "*t+PI/4)|" + "0.5*sin(2*PI*" + std::to_string(rate / 4.0) +
                                       "*t+PI/4):s=" + std::to_string(rate) + ":d=3",
                                   rate, 2);
            // Kept outside `analyse` because the loop below asks it which samples each result
            // covers.
            AudioFrameAnalyser a;
            auto results = analyse(pcm, merged(pcm, integration), &a);
            ASSERT_GT(results.size(), 10u);
            for (size_t k = 0; k < results.size(); ++k) {
                // Taking the span from the analyser makes the sample peak and the reported true
                // peak refer to the same samples, even where frame lengths vary.
                int64_t start = a.frame_start(k), length = a.frame_length(k);
                for (int c = 0; c < 2; ++c) {
                    int top = 0;
                    for (int64_t f = start; f < start + length; ++f)
                        top = std::max(top, std::abs(int(pcm.samples[f * 2 + c])));
                    // The samples sit at 0.5 x 0.7071 of full scale, about 11585, which gives
                    // -9.03 dB.
                    double samplePeak = 20 * std::log10(top / 32768.0);
                    // Stored in tenths of a dB: -60 means -6.0 dB.
                    double truePeak = value(results[k], c, VONTRIX_AUDIO_CHECK_TRUE_PEAK) / 10.0;
                    // The accepted gap runs from 2.61 to 3.21 dB. A meter that merely repeated the
                    // sample peak would show a gap near 0 and fail in every frame.
                    EXPECT_GE(truePeak - samplePeak, 3.01 - 0.4) << rate << " Hz frame " << k;
                    EXPECT_LE(truePeak - samplePeak, 3.01 + 0.2) << rate << " Hz frame " << k;
                }
            }
            // The program's maximum is the -6.02 dBTP of the tone.
            EXPECT_NEAR(audiotest::libebur128(pcm).true_peak, -6.02, 0.2);
        }
    }
}

TEST(AudioFrames, TruePeakCatchesAPeakBetweenTwoFrames) {
    // A short burst in the last samples of the first frame, silence after it.
    Pcm pcm{48000, 1, std::vector<int16_t>(48000), ""};
    // Writes 20000, -20000, 20000 to samples 1917 to 1919. The waveform around the last of them
    // also depends on the zeros that follow in the next frame.
    for (int i = 1920 - 3; i < 1920; ++i) pcm.samples[i] = (i % 2) ? 20000 : -20000;
    AudioAnalysisSetup s = merged(pcm, 40);  // frames of 1920 samples
    auto results = analyse(pcm, s);
    // The maximum is taken over all frames, so the test does not fix which of the two neighbours
    // reports the peak. Starting at -1000 makes an empty result list fail.
    int16_t best = -1000;
    for (const auto& r : results) best = std::max(best, value(r, 0, VONTRIX_AUDIO_CHECK_TRUE_PEAK));
    // Never below the burst's sample peak (-4.3 dB).
    EXPECT_GE(best, -43);
}

// Levels are relative to a full-scale sine, so its RMS of -3.01 dB reads 0. The clipped sine has
// an RMS of about 0.884 of full scale, or -1.07 dB, and reads 1.94, rounded to 2: values above 0
// are legitimate.
TEST(AudioFrames, LevelsMuteSilenceAndClipping) {
    struct Case {
        const char* name;
        const char* source;  // aevalsrc expression, mono
        // `level` is in whole dB, the rest are 0 or 1 flags. Digital silence raises `noAudio` and
        // not `mute`, so the two flags tell a dead channel from a very quiet one.
        int level, mute, noAudio, clipping, sampleClipping;
    } cases[] = {
        {"silence", "0", -100, 0, 1, 0, 0},
        {"mute", "0.001*sin(2*PI*1000*t)", -54, 1, 0, 0, 0},  // RMS 23: below the mute threshold
        {"quiet", "0.01*sin(2*PI*1000*t)", -40, 0, 0, 0, 0},
        {"fullsine", "0.99996*sin(2*PI*1000*t)", 0, 0, 0, 1, 1},  // peaks reach 32767
        {"clipped", "max(-1,min(1,2*sin(2*PI*1000*t)))", 2, 0, 0, 1, 1},
        {"belowfull", "0.9*sin(2*PI*1000*t)", -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Pcm pcm =
            audiotest::makePcm(std::string("lv_") + c.name,
                               std::string("aevalsrc=") + c.source + ":s=48000:d=1", 48000, 1);
        auto results = analyse(pcm, merged(pcm, 100));
        // One second in 100 ms frames. The count must hold first, or the loop below could pass on
        // too few results.
        ASSERT_EQ(results.size(), 10u) << c.name;
        for (const auto& r : results) {
            EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_DBFS), c.level) << c.name;
            EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_MUTE), c.mute) << c.name;
            EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_NO_AUDIO), c.noAudio) << c.name;
            EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_CLIPPING), c.clipping) << c.name;
            EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_SAMPLE_CLIPPING), c.sampleClipping) << c.name;
        }
    }
    // Sample clipping: -32767 counts, -32768 does not; RMS 50 is mute, RMS 60 is not.
    ChannelValues v[kMaxAudioChannels] = {};
    int16_t one[4] = {0, -32768, 0, 0};
    // Called directly on four mono samples, without an analyser. `v` is not cleared between these
    // calls, so the zeros expected later also prove that a call overwrites flags left by the one
    // before.
    measure_levels(one, 4, 1, v);
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_SAMPLE_CLIPPING], 0);
    one[1] = -32767;
    measure_levels(one, 4, 1, v);
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_SAMPLE_CLIPPING], 1);
    // A square wave's RMS equals its amplitude, which puts the value exactly where the test wants
    // it relative to the mute threshold.
    int16_t square[4] = {50, -50, 50, -50};
    measure_levels(square, 4, 1, v);
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_MUTE], 1);
    // The same -54 is expected for the muted sine of RMS 23 above, so a muted channel's level does
    // not follow its RMS.
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_DBFS], -54);
    int16_t louder[4] = {60, -60, 60, -60};
    measure_levels(louder, 4, 1, v);
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_MUTE], 0);
    // 20 x log10(60 / 32768) is -54.75; adding 3.01 for the sine reference gives -51.74, rounded
    // to -52.
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_DBFS], -52);
}

TEST(AudioFrames, PhaseCorrelation) {
    struct Case {
        const char* name;
        const char* source;  // stereo
        // Expected cells: 22 for identical channels, 21 for in-phase channels of different level,
        // 11 for unrelated ones and 1 for inverted ones.
        int cross;           // cell between the two channels
        // Only the noise pair needs slack: two random signals correlate slightly, by chance,
        // within 100 ms.
        int tolerance;
    } cases[] = {
        {"inphase", "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=1", 22, 0},
        {"inphase_scaled", "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*440*t):s=48000:d=1", 21, 0},
        {"inverted", "aevalsrc=0.5*sin(2*PI*440*t)|-0.5*sin(2*PI*440*t):s=48000:d=1", 1, 0},
        {"noise",
         "anoisesrc=seed=1:a=0.3:r=48000:d=1[a];anoisesrc=seed=2:a=0.3:r=48000:d=1[b];[a][b]amerge="
         "inputs=2",
         11, 1},
    };
    for (const auto& c : cases) {
        Pcm pcm = audiotest::makePcm(std::string("ph_") + c.name, c.source, 48000, 2);
        auto results = analyse(pcm, merged(pcm, 100));
        ASSERT_EQ(results.size(), 10u) << c.name;
        for (const auto& r : results) {
            // Column PHASE_COR_1 + n of a channel's row holds its correlation with channel n, so
            // this is channel 0 against channel 1.
            EXPECT_NEAR(value(r, 0, VONTRIX_AUDIO_CHECK_PHASE_COR_1 + 1), c.cross, c.tolerance)
                << c.name;
            // The table is symmetric: both rows must report the pair alike.
            EXPECT_EQ(value(r, 1, VONTRIX_AUDIO_CHECK_PHASE_COR_1),
                      value(r, 0, VONTRIX_AUDIO_CHECK_PHASE_COR_1 + 1));
            EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_PHASE_COR_1), 22) << c.name;  // with itself
            // Columns of channels the signal does not have stay 0, which differs from 11, the
            // reading for no correlation.
            for (int k = 2; k < 16; ++k)
                EXPECT_EQ(value(r, 1, VONTRIX_AUDIO_CHECK_PHASE_COR_1 + k), 0);
        }
    }
    ChannelValues v[kMaxAudioChannels] = {};
    int16_t silent[8] = {};
    // Silence has no energy to normalise by, so the correlation is undefined; the expected result
    // is the middle cell, as for unrelated channels.
    measure_phase_correlation(silent, 4, 2, v);
    EXPECT_EQ(v[0][VONTRIX_AUDIO_CHECK_PHASE_COR_1 + 1], 11);
}

TEST(AudioFrames, DominantFrequencyAndNoise) {
    // 937.5 Hz is spectral line 10 of 512 points at 48 kHz: 10 / 1.15 x 100 = 869.
    Pcm tone =
        audiotest::makePcm("df_bin10", "aevalsrc=0.5*sin(2*PI*937.5*t):s=48000:d=1", 48000, 1);
    for (const auto& r : analyse(tone, merged(tone, 40))) {
        EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY), 869);
        EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_AUDIO_NOISE), 0);
    }
    Pcm loud = audiotest::makePcm("noise_loud", "anoisesrc=seed=5:a=0.5:r=48000:d=1", 48000, 1);
    for (const auto& r : analyse(loud, merged(loud, 40)))
        EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_AUDIO_NOISE), 100);
    // Same seed and colour at a hundredth of the amplitude: the spectrum has the same shape, so
    // the expected 0 shows that the noise reading depends on level too.
    Pcm quiet = audiotest::makePcm("noise_quiet", "anoisesrc=seed=5:a=0.005:r=48000:d=1", 48000, 1);
    for (const auto& r : analyse(quiet, merged(quiet, 40)))
        EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_AUDIO_NOISE), 0);
}

TEST(AudioFrames, FivePointOneAt44kHzKeepsEveryToneInItsChannel) {
    // Channel c carries spectral line 5 x (c + 1); 40 ms at 44.1 kHz x 6 channels is no whole
    // number of bytes per millisecond, which must not shift channels between frames.
    const int rate = 44100;
    std::string expr;
    for (int c = 0; c < 6; ++c)
        expr += (c ? "|" : "") + std::string("0.3*sin(2*PI*") +
                std::to_string(5 * (c + 1) * rate / 512.0) + "*t)";
    Pcm pcm = audiotest::makePcm("tones51", "aevalsrc=" + expr + ":s=44100:d=20", rate, 6);
    // A frame is 1764 x 6 x 2 = 21168 bytes, or 529.2 per millisecond. Cutting that to 529 would
    // give 21160 bytes, four samples short, and the next frame would start on the wrong channel.
    auto results = analyse(pcm, merged(pcm, 40));
    ASSERT_EQ(results.size(), 500u);
    for (const auto& r : results) {
        ASSERT_EQ(r.channels, 6);
        // ASSERT stops at the first wrong channel, since one shift would otherwise repeat through
        // the remaining frames.
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(value(r, c, VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY),
                      int(5 * (c + 1) / 1.15 * 100))
                << "frame " << r.frame_number << " channel " << c;
    }
}

TEST(AudioFrames, FramesFollowTheSampleClockWithoutDrift) {
    struct Case {
        int rate, integration;
    } cases[] = {{48000, 40},
                 {44100, 40},
                 {44100, 9},
                 {22050, 3},
                 {11025, 1}};  // 9 ms at 44.1 kHz: 396.9 samples
    for (const auto& c : cases) {
        AudioFrameAnalyser a;
        AudioAnalysisSetup s;
        s.sample_rate = c.rate;
        s.channels = 2;
        s.integration_ms = c.integration;
        ASSERT_EQ(a.open(s), 0);
        // An hour of frames ends exactly an hour of samples later.
        int64_t hour = 3600000 / c.integration;
        // At 44.1 kHz and 9 ms, 400000 frames of 396.9 samples make exactly 158760000. Frames
        // fixed at 396 samples would end 360000 samples early.
        EXPECT_EQ(a.frame_start(hour), int64_t(c.rate) * 3600) << c.rate << "/" << c.integration;
        // Timestamps are whole multiples of the integration time.
        std::vector<int16_t> buffer(c.rate * 2 * 2, 1000);
        Collect sink;
        // Two seconds arrive in a single call, so one `feed` has to deliver all the frames it
        // completes.
        a.feed(buffer.data(), c.rate * 2, 0, sink);
        // The division drops the remainder: 9 ms frames give 222 results, and the last 2 ms yield
        // none.
        ASSERT_EQ(int64_t(sink.results.size()), 2000 / c.integration) << c.rate;
        for (size_t k = 0; k < sink.results.size(); ++k) {
            EXPECT_EQ(sink.results[k].timestamp_ms, int64_t(k) * c.integration);
            EXPECT_EQ(sink.results[k].frame_number, int64_t(k));
        }
    }
}

TEST(AudioFrames, RefusesFramesWithoutSamples) {
    AudioFrameAnalyser a;
    AudioAnalysisSetup s;
    s.sample_rate = 48000;
    s.channels = 2;
    for (int bad : {0, -40}) {
        s.integration_ms = bad;
        EXPECT_EQ(a.open(s), kAudioBadFrameSize);
        Collect sink;
        int16_t some[4] = {};
        // After a refused `open`, `feed` is still callable and returns 0.
        EXPECT_EQ(a.feed(some, 2, 0, sink), 0);
    }
    // The integration time is valid again, so the channel count alone can cause this refusal.
    s.integration_ms = 40;
    s.channels = 17;
    EXPECT_EQ(a.open(s), kAudioBadFormat);
}

TEST(AudioFrames, LoudnessWindowAndPrograms) {
    Pcm pcm = audiotest::steppedSine("win_i23", {-23, -23}, 10, 48000, 2);
    LoudnessProgramList programs = {};
    programs.count = 1;
    std::strcpy(programs.programs[0].front, "1,2");
    struct Case {
        // A length of 0 leaves the window open to the end of the signal, hence the last loud frame
        // at 19900 ms.
        int start, length;
        int64_t firstLoud, lastLoud;  // ms
    } cases[] = {{10000, 5000, 10000, 15000}, {10000, 0, 10000, 19900}, {0, 0, 0, 19900}};
    for (const auto& c : cases) {
        AudioAnalysisSetup s = merged(pcm, 100);
        // The setup stores a pointer, so `programs` must outlive the analysis; it is declared
        // outside the loop for that reason.
        s.programs = &programs;
        s.loudness_window = true;
        s.loudness_start_ms = c.start;
        s.loudness_length_ms = c.length;
        auto results = analyse(pcm, s);
        ASSERT_EQ(results.size(), 200u);
        for (const auto& r : results) {
            // Both ends are inclusive: with a start of 10000 and a length of 5000, the frame
            // stamped 15000 still carries loudness.
            bool inside = r.timestamp_ms >= c.firstLoud && r.timestamp_ms <= c.lastLoud;
            if (!inside) {
                EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_LOUDNESS_M), -1250) << r.timestamp_ms;
                EXPECT_EQ(value(r, 1, VONTRIX_AUDIO_CHECK_LOUDNESS_I), -1250) << r.timestamp_ms;
                EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX), -1000)
                    << r.timestamp_ms;
            } else if (r.timestamp_ms >= c.firstLoud + 3000) {
                EXPECT_EQ(value(r, 0, VONTRIX_AUDIO_CHECK_LOUDNESS_S), -230) << r.timestamp_ms;
                EXPECT_EQ(value(r, 1, VONTRIX_AUDIO_CHECK_LOUDNESS_I), -230) << r.timestamp_ms;
                EXPECT_NEAR(value(r, 1, VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX), -230, 1)
                    << r.timestamp_ms;
            }
        }
    }
}

TEST(AudioFrames, SegmentStartSetsTheFirstFrameNumber) {
    Pcm pcm{48000, 1, std::vector<int16_t>(48000 * 3, 100), ""};
    AudioAnalysisSetup s = merged(pcm, 100);
    s.segment_start_ms = 1000;
    s.start_time_ms = 200;
    AudioFrameAnalyser a;
    auto results = analyse(pcm, s, &a);
    ASSERT_EQ(results.size(), 30u);
    EXPECT_EQ(a.first_index(), 8);  // 800 ms + 200 ms start time
    // Frames before the segment are still delivered; numbering merely starts at 0 on index 8, so
    // index 29 becomes number 21.
    EXPECT_EQ(results[8].frame_number, 0);
    EXPECT_EQ(results[8].timestamp_ms, 1000);
    EXPECT_EQ(results[29].frame_number, 21);
}

TEST(AudioResultQueue, KeepsOrderAndStops) {
    AudioResultQueue q;
    audio_result_queue_init(q);
    AudioFrameResult r = {};
    for (int i = 0; i < 30; ++i) {
        r.frame_number = i;
        ASSERT_EQ(push_audio_result(q, r), 0);
    }
    EXPECT_EQ(q.count(), 30);
    AudioFrameResult out;
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(q.pop(out));
        EXPECT_EQ(out.frame_number, i);
    }
    // Five results are still queued here. After `stop`, `pop` returns false instead of handing
    // them out.
    q.stop();
    EXPECT_FALSE(q.pop(out));
    // Initialising again discards the five leftovers. The `pop` that follows must return without
    // waiting, as no other thread exists to push.
    audio_result_queue_init(q);
    EXPECT_EQ(q.count(), 0);
    EXPECT_FALSE(q.pop(out));
}

}  // namespace
