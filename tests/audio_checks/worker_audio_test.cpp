// Real worker runs over media made by ffmpeg: the audio result files that VontrixConsole
// writes carry the loudness, true peak, phase and frequency values of the signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "LoudnessProgram.h"
#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "vontrix/results.h"

using namespace vontrix::audio;

namespace {

struct Record {
    VontrixAudioFrameRecordHead head;
    VontrixAudioChannelBlock channel[16];
};

std::vector<Record> readAudioFile(const std::string& path) {
    std::string bytes = vt::readFile(path);
    std::vector<Record> out;
    size_t at = 0;
    while (at + sizeof(VontrixAudioFrameRecordHead) <= bytes.size()) {
        Record r{};
        std::memcpy(&r.head, bytes.data() + at, sizeof r.head);
        size_t size = vontrix_audio_record_size(r.head.channels);
        if (at + size > bytes.size()) break;
        std::memcpy(&r.channel, bytes.data() + at + sizeof r.head, size - sizeof r.head);
        out.push_back(r);
        at += size;
    }
    EXPECT_EQ(at, bytes.size()) << path;
    return out;
}

// Creates, initialises and runs a project over the audio of `media`; the records of its
// audio result file.
std::vector<Record> runAudio(const std::string& name, const std::string& media,
                             const char* programGuid, const char* front, int integrationMs,
                             uint32_t mode = ANALYSE_AUDIO) {
    vt::TempDir dir(name);
    wt::Project p = wt::createProject(media, dir, name);
    EXPECT_EQ(p.create_result, 0);
    VontrixAnalysisSettings s = wt::analysisSettings(p, mode);
    auto audio = p.allOfKind(VONTRIX_STREAM_AUDIO);
    EXPECT_EQ(audio.size(), 1u);
    if (audio.empty()) return {};
    // Fixed-size fields, not necessarily terminated: copy at most their size.
    if (programGuid)
        std::memcpy(s.audio_program_guid, programGuid,
                    std::min(std::strlen(programGuid), sizeof s.audio_program_guid));
    auto& block = *reinterpret_cast<AudioAnalysisBlock*>(s.audio_block);
    block.lists[0].count = 1;
    std::memcpy(block.lists[0].programs[0].front, front,
                std::min(std::strlen(front), size_t(kProgramTextChars)));

    VontrixCheckSelection selection{};
    std::fill(std::begin(selection.audio_0_8), std::end(selection.audio_0_8), 1);
    std::fill(std::begin(selection.phase_correlation), std::end(selection.phase_correlation), 1);
    std::fill(std::begin(selection.audio_25_28), std::end(selection.audio_25_28), 1);
    selection.audio_integration_time = integrationMs;
    const VontrixProjectInfo status = wt::runToEnd(p, s, 60, &selection);
    EXPECT_TRUE(status.is_finished) << name;
    Vontrix_Project_Terminate(p.key.c_str());
    std::string file = dir.dir() +
                       (programGuid ? std::string(programGuid) : std::string(audio[0]->sub_guid)) +
                       "_audio.bin";
    return readAudioFile(file);
}

// Each record's head carries the input byte position of the audio packet being measured: it
// moves forward through the file and stays inside it.
void expectInputPositions(const std::vector<Record>& records, const vt::fs::path& media) {
    ASSERT_FALSE(records.empty());
    const int64_t size = int64_t(vt::fs::file_size(media));
    for (size_t k = 1; k < records.size(); ++k) {
        EXPECT_GE(records[k].head.extra, records[k - 1].head.extra) << k;
        EXPECT_LT(records[k].head.extra, size) << k;
    }
    EXPECT_GT(records.back().head.extra, size / 2);
}

// ffmpeg arguments rendering an aevalsrc source.
std::string lavfi(const std::string& source, const std::string& output) {
    return "-f lavfi -i " + vt::shellQuote("aevalsrc=" + source) + " " + output;
}

// Tech 3341 case 1: stereo 1 kHz at -23 dBFS, 20 s.
const std::string kEbu23 =
    lavfi("0.0707946*sin(2*PI*1000*t)|0.0707946*sin(2*PI*1000*t):s=44100:d=20", "-c:a pcm_s16le");

TEST(AudioWorkerRun, MergedWayMeasuresLoudnessPeakPhaseAndFrequency) {
    auto media = vt::makeMedia("ebu23_44k.mka", kEbu23);
    auto records = runAudio("merged23", media.string(), "program23", "1,2", 100);
    ASSERT_EQ(records.size(), 200u);
    for (size_t k = 0; k < records.size(); ++k) {
        const Record& r = records[k];
        ASSERT_EQ(r.head.channels, 2);
        EXPECT_EQ(r.head.frame_number, int(k));
        EXPECT_EQ(r.head.timestamp_ms, int(k * 100));
        for (int c = 0; c < 2; ++c) {
            const VontrixAudioChannelBlock& b = r.channel[c];
            EXPECT_NEAR(b.true_peak, -230, 3) << k;
            EXPECT_EQ(b.phase[1 - c], 22) << k;       // identical channels
            EXPECT_EQ(b.dominating_freq, 1043) << k;  // 1 kHz is spectral line 12 at 44.1 kHz
            if (k >= 30) {
                EXPECT_EQ(b.loudness[1], -230) << k;  // short-term
                EXPECT_EQ(b.loudness[2], -230) << k;  // integrated
            }
        }
    }
    EXPECT_NEAR(records.back().channel[0].loudness_tp_max, -230, 3);
    expectInputPositions(records, media);
}

TEST(AudioWorkerRun, PerStreamWayMeasuresLoudness) {
    // A playback setting asking for one channel changes nothing in what is analysed.
    setenv("SDL_AUDIO_CHANNELS", "1", 1);
    auto media = vt::makeMedia("ebu23_44k.mka", kEbu23);
    auto records = runAudio("stream23", media.string(), nullptr, "1,2", 40);
    unsetenv("SDL_AUDIO_CHANNELS");
    ASSERT_EQ(records.size(), 500u);
    EXPECT_EQ(records.back().head.channels, 2);
    EXPECT_EQ(records.back().head.timestamp_ms, 499 * 40);
    EXPECT_EQ(records.back().channel[1].loudness[2], -230);
    EXPECT_EQ(records.back().channel[0].dbfs, -23);
    expectInputPositions(records, media);
}

TEST(AudioWorkerRun, CompressedAudioBesideVideo) {
    // AAC (planar float) next to analysed video: the audio is converted and measured whole.
    auto media = vt::makeMedia(
        "h264_aac.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 " +
            lavfi("0.0707946*sin(2*PI*1000*t)|0.0707946*sin(2*PI*1000*t):s=48000:d=4",
                  "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 192k -shortest"));
    auto records =
        runAudio("aac", media.string(), "aacprogram", "1,2", 100, ANALYSE_AUDIO | ANALYSE_VIDEO);
    ASSERT_GE(records.size(), 39u);
    ASSERT_LE(records.size(), 41u);
    const Record& last = records.back();
    EXPECT_EQ(last.head.channels, 2);
    EXPECT_NEAR(last.channel[0].loudness[2], -230, 2);
    EXPECT_EQ(last.channel[0].dominating_freq, 956);  // 1 kHz is nearest spectral line 11 at 48 kHz
}

TEST(AudioWorkerRun, QuarterRateToneReadsItsTruePeakInEveryFrame) {
    auto media = vt::makeMedia("tp48k.wav",
                               lavfi("0.5*sin(2*PI*12000*t+PI/4):s=48000:d=3", "-c:a pcm_s16le"));
    auto records = runAudio("truepeak", media.string(), "tp", "1", 40);
    ASSERT_EQ(records.size(), 75u);
    for (const auto& r : records) {
        // Sample peak -9.03 dBFS, true peak 3.01 dB above it.
        EXPECT_GE(r.channel[0].true_peak, -60 - 4);
        EXPECT_LE(r.channel[0].true_peak, -60 + 2);
    }
}

TEST(AudioWorkerRun, FivePointOneKeepsEveryToneInItsChannel) {
    std::string expr;
    for (int c = 0; c < 6; ++c)
        expr += (c ? "|" : "") + std::string("0.3*sin(2*PI*") +
                std::to_string(5 * (c + 1) * 44100 / 512.0) + "*t)";
    auto media =
        vt::makeMedia("tones51.mka", lavfi(expr + ":s=44100:d=10:c=5.1", "-c:a pcm_f32le"));
    auto records = runAudio("tones51", media.string(), "tones", "1,2,3,5,6", 40);
    ASSERT_EQ(records.size(), 250u);
    for (const auto& r : records) {
        ASSERT_EQ(r.head.channels, 6);
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(r.channel[c].dominating_freq, int(5 * (c + 1) / 1.15 * 100))
                << "frame " << r.head.frame_number << " channel " << c;
    }
}

}  // namespace

TEST(AudioWorkerRun, SampleClippingLandsInItsColumn) {
    // One second of a sine driven past full scale (the encoder clamps it), then one clean second.
    auto media = vt::makeMedia(
        "clip48k.wav",
        lavfi("if(lt(t\\,1)\\,1.5*sin(2*PI*1000*t)\\,0.25*sin(2*PI*1000*t)):s=48000:d=2",
              "-c:a pcm_s16le"));
    auto records = runAudio("sampleclip", media.string(), "clip", "1", 100);
    ASSERT_EQ(records.size(), 20u);
    for (size_t k = 0; k < records.size(); ++k)
        EXPECT_EQ(records[k].channel[0].sample_clipping, k < 10 ? 1 : 0) << k;
}
