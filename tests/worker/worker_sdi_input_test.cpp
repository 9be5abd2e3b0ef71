// SDI input of the real worker: capture files replayed in place of a card port (probe, stream
// entries, video results and each embedded channel's tone in the audio results), and the
// answers of card ports that cannot deliver a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "SdiCapture.h"
#include "VontrixAPI.h"
#include "WorkerRun.h"
#include "platform/CardKit.h"
#include "vontrix/results.h"

namespace {

using namespace vontrix::platform;

constexpr int32_t kNoSignalTimeoutMs = 1500;  // connection time-out of runs that find nothing
constexpr int kFramesAnalysed = 50;
constexpr double kSpectralLineHz = 48000.0 / 512;  // line spacing of the frequency measure

VontrixRawInputParameter replayOf() {
    VontrixRawInputParameter raw{};
    raw.raw_input_mode = 2;
    return raw;
}

std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The probe of an SDI input: one video entry named after the mode, then the eight channel pairs.
void expectSdiEntries(const wt::Project& p, int width, int height, const char* format,
                      const char* videoCodec) {
    EXPECT_EQ(text(p.info.format_name, sizeof p.info.format_name), format);
    const auto video = p.allOfKind(VONTRIX_STREAM_VIDEO);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]->width, width);
    EXPECT_EQ(video[0]->height, height);
    EXPECT_EQ(text(video[0]->codec_name, sizeof video[0]->codec_name), videoCodec);
    EXPECT_EQ(text(video[0]->sample_or_pixel_format, 16), "uyvy422");
    const auto audio = p.allOfKind(VONTRIX_STREAM_AUDIO);
    ASSERT_EQ(audio.size(), 8u);
    for (int n = 1; n <= 8; ++n) {
        const VontrixStreamEntry& e = *audio[n - 1];
        char name[32];
        std::snprintf(name, sizeof name, "SDI CH.Pair %02d/%02d", 2 * n - 2, 2 * n - 1);
        EXPECT_EQ(text(e.codec_name, sizeof e.codec_name), name);
        EXPECT_EQ(e.pid, n);
        EXPECT_EQ(e.sample_rate, 48000);
        EXPECT_EQ(e.channels, 2);
        EXPECT_EQ(e.bits_per_sample, 16);
        EXPECT_EQ(e.bit_rate, 192000);
        EXPECT_EQ(text(e.sample_or_pixel_format, 16), "s16");
    }
}

struct ReplayCase {
    const char* name;
    vt::SdiCaptureLayout layout;
    int width, height;
    const char* format;
    const char* videoCodec;
};

class SdiReplayRun : public ::testing::TestWithParam<ReplayCase> {};

// The replay repeats its file without end: a segment of kFramesAnalysed frames ends the run,
// with the eight pairs measured together as one 16-channel audio.
TEST_P(SdiReplayRun, PicturesAndEveryChannelsTone) {
    const ReplayCase& c = GetParam();
    vt::TempDir media("sdi_media");
    const vt::fs::path file = media / (std::string(c.name) + ".dtsdi");
    vt::makeSdiCapture(file, c.layout);
    const VontrixRawInputParameter raw = replayOf();
    wt::RunRequest request;
    request.mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
    request.audio_checks = true;
    request.raw = &raw;
    request.timeout_s = 240;
    request.prepare = [](const std::string&, VontrixAnalysisSettings& s,
                         VontrixCheckSelection& sel) {
        s.decoding_offset_frames = 0;
        s.decoding_duration_frames = kFramesAnalysed;
        std::strncpy(s.audio_program_guid, "sdi_pairs", sizeof s.audio_program_guid);
        sel.audio_integration_time = 40;  // one audio frame per picture
    };
    const auto run = wt::runWorker(c.name, file.string(), request);
    ASSERT_EQ(run->project.create_result, 0);
    expectSdiEntries(run->project, c.width, c.height, c.format, c.videoCodec);
    EXPECT_TRUE(run->finished);
    EXPECT_EQ(run->status.error, 0);

    const auto video = run->video();
    EXPECT_GE(video.size(), static_cast<size_t>(kFramesAnalysed));
    EXPECT_LT(video.size(), static_cast<size_t>(kFramesAnalysed + 10));
    const auto audio = run->audio(0);
    ASSERT_GE(audio.size(), static_cast<size_t>(kFramesAnalysed - 2));
    for (const wt::AudioRecord& r : audio) {
        ASSERT_EQ(r.head.channels, 16);
        for (int ch = 0; ch < 16; ++ch) {
            // The measure gives its spectral line as line x 100 / 1.15.
            const double line = std::round(r.channel[ch].dominating_freq * 1.15 / 100);
            EXPECT_NEAR(line * kSpectralLineHz, vt::sdiToneHz(ch), kSpectralLineHz)
                << "frame " << r.head.frame_number << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Standards, SdiReplayRun,
    ::testing::Values(
        ReplayCase{"sdi625", {1, SampleWidth::Bits10, 5}, 720, 576, "SDI 625 i 25", "720x625 i 25"},
        ReplayCase{"sdi1080i",
                   {16, SampleWidth::Bits16, 3},
                   1920,
                   1080,
                   "HD-SDI 1080 i 25",
                   "1920x1080 i 25"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerSdiInput, ReplayWithoutAPictureIsNoSignal) {
    wt::initLibrary();
    vt::TempDir dir("sdi_bad");
    const VontrixRawInputParameter raw = replayOf();
    for (const auto& c : vt::unusableCaptures()) {
        const vt::fs::path file = dir / (std::string(c.name) + ".dtsdi");
        vt::makeCaptureHead(file, c.head);
        EXPECT_EQ(
            wt::createProject(file.string(), dir, c.name, &kNoSignalTimeoutMs, &raw).create_result,
            51)
            << c.name;
    }
    EXPECT_EQ(wt::createProject((dir / "missing.dtsdi").string(), dir, "missing",
                                &kNoSignalTimeoutMs, &raw)
                  .create_result,
              51);
}

// Card ports that deliver no picture, as a project on "DekTec://serial:port" meets them.
class SdiCardPort : public ::testing::Test {
  protected:
    void SetUp() override {
        wt::initLibrary();
        std::ofstream(dir / "kit.txt") << "backend=sim\n"
                                          "card serial=2174000123 type=2174 name=DTA-2174\n"
                                          "port number=1 direction=input caps=asi,sdi\n"
                                          "port number=2 direction=output caps=sdi\n";
        setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
    }
    void TearDown() override { unsetenv("VONTRIX_CARDKIT_FILE"); }

    int32_t create(const std::string& name, int64_t serial, int32_t type, int32_t port) {
        VontrixRawInputParameter raw{};
        raw.input_serial = static_cast<uint64_t>(serial);
        raw.input_card_type = type;
        raw.input_port = port;
        return wt::createProject("DekTecInput", dir, name, &kNoSignalTimeoutMs, &raw).create_result;
    }
    vt::TempDir dir{"sdi_card"};
};

TEST_F(SdiCardPort, AnswersOfPortsWithoutAPicture) {
    const struct {
        const char* name;
        int64_t serial;
        int32_t type;
        int32_t port;
        int32_t result;
    } cases[] = {
        {"by_serial", 2174000123, 0, 1, 51},     // no signal on the port, retried until time-out
        {"by_type", 0, 2174, 1, 51},             // serial 0: the first card of the type
        {"wrong_serial", 99, 2174, 1, 51},       // an unknown serial falls back to the type
        {"no_card", 99, 2175, 1, 48},            // neither serial nor type
        {"no_such_port", 2174000123, 0, 7, 48},  // the port cannot take the direction
        {"output_port", 2174000123, 0, 2, 48},
    };
    for (const auto& c : cases)
        EXPECT_EQ(create(c.name, c.serial, c.type, c.port), c.result) << c.name;
}

TEST_F(SdiCardPort, PortHeldByAnotherProcessWithoutARingIsRefused) {
    CardKitDevice holder;
    ASSERT_EQ(holder.attachToSerial(2174000123), kCardKitOk);
    ASSERT_EQ(holder.setIoConfig(1, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput),
              kCardKitOk);
    EXPECT_EQ(create("held", 2174000123, 0, 1), 56);
}

}  // namespace
