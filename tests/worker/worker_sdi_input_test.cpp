// SDI input of the real worker: capture files replayed in place of a card port (probe, stream
// entries, video results and each embedded channel's tone in the audio results), and the
// answers of card ports that cannot deliver a picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "SdiCapture.h"
#include "VontrixAPI.h"
#include "WorkerRun.h"
#include "platform/CardKit.h"
#include "vontrix/results.h"

namespace {

using namespace vontrix::platform;

constexpr int32_t kNoSignalTimeoutMs = 1500;  // connection time-out of runs that find nothing
constexpr int kFramesAnalysed = 50;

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

constexpr int64_t kSerial = 2174000123;

// A kit of one card whose port 1 plays the capture files (and port 2 is an output).
std::string kitPlaying(const std::vector<vt::fs::path>& captures, const std::string& extra = "") {
    std::string text = "backend=sim\ncard serial=" + std::to_string(kSerial) +
                       " type=2174 name=DTA-2174\nport number=1 direction=input caps=asi,sdi";
    for (const auto& c : captures) text += " capture=" + c.string();
    return text + extra + "\nport number=2 direction=output caps=sdi\n";
}

VontrixRawInputParameter cardPort(int64_t serial, int32_t type, int32_t port) {
    VontrixRawInputParameter raw{};
    raw.input_serial = static_cast<uint64_t>(serial);
    raw.input_card_type = type;
    raw.input_port = port;
    return raw;
}

// Pictures and audio of the raw input analysed, every audio check on and one audio frame per
// picture; `settings` adds the run's own.
wt::RunRequest bothAnalyses(const VontrixRawInputParameter& raw, int timeout_s,
                            std::function<void(VontrixAnalysisSettings&)> settings) {
    wt::RunRequest request;
    request.mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
    request.audio_checks = true;
    request.raw = &raw;
    request.timeout_s = timeout_s;
    request.prepare = [settings = std::move(settings)](const std::string&,
                                                       VontrixAnalysisSettings& s,
                                                       VontrixCheckSelection& sel) {
        settings(s);
        sel.audio_integration_time = 40;
    };
    return request;
}

struct SdiRunCase {
    const char* name;
    bool card;  // a card port playing the file, else the file replayed
    vt::SdiCaptureLayout layout;
    int width, height;
    const char* format;
    const char* videoCodec;
};

class SdiInputRun : public ::testing::TestWithParam<SdiRunCase> {};

// A replay repeats its file without end, a port plays it in a loop: a segment of
// kFramesAnalysed frames ends the run, with the eight pairs measured together as one
// 16-channel audio.
TEST_P(SdiInputRun, PicturesAndEveryChannelsTone) {
    const SdiRunCase& c = GetParam();
    vt::TempDir media("sdi_media");
    const vt::fs::path file = media / (std::string(c.name) + ".dtsdi");
    vt::makeSdiCapture(file, c.layout);
    std::optional<vt::CardKitFile> kit;
    if (c.card) kit.emplace(kitPlaying({file}));
    const VontrixRawInputParameter raw = c.card ? cardPort(kSerial, 0, 1) : replayOf();
    const wt::RunRequest request = bothAnalyses(raw, 240, [](VontrixAnalysisSettings& s) {
        s.decoding_offset_frames = 0;
        s.decoding_duration_frames = kFramesAnalysed;
        std::strncpy(s.audio_program_guid, "sdi_pairs", sizeof s.audio_program_guid);
    });
    const auto run = wt::runWorker(c.name, c.card ? "DekTecInput" : file.string(), request);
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
            EXPECT_NEAR(vt::measuredHz(r.channel[ch].dominating_freq), vt::sdiToneHz(ch),
                        vt::kSpectralLineHz)
                << "frame " << r.head.frame_number << " channel " << ch;
        }
    }
}

const vt::SdiCaptureLayout k625{1, SampleWidth::Bits10, 5};
const vt::SdiCaptureLayout k1080i{16, SampleWidth::Bits16, 3};

INSTANTIATE_TEST_SUITE_P(
    Sources, SdiInputRun,
    ::testing::Values(
        SdiRunCase{"replay625", false, k625, 720, 576, "SDI 625 i 25", "720x625 i 25"},
        SdiRunCase{"replay1080i", false, k1080i, 1920, 1080, "HD-SDI 1080 i 25", "1920x1080 i 25"},
        SdiRunCase{"port625", true, k625, 720, 576, "SDI 625 i 25", "720x625 i 25"},
        SdiRunCase{"port1080i", true, k1080i, 1920, 1080, "HD-SDI 1080 i 25", "1920x1080 i 25"}),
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

// A port whose signal goes away (a gap after its file) or changes its standard (1080i files
// after the 625-line one) during the run: the fault is stored while it lasts, capture goes on
// when the detected signal is back and the fault is cleared, and the run reaches its end.
TEST(SdiCardPort, SignalFaultsAreStoredWhileTheyLast) {
    wt::initLibrary();
    vt::TempDir media("sdi_faults");
    const vt::fs::path sd = media / "sd.dtsdi";
    const vt::fs::path hd = media / "hd.dtsdi";
    vt::makeSdiCapture(sd, {1, SampleWidth::Bits16, 10});
    vt::makeSdiCapture(hd, {16, SampleWidth::Bits16, 3});
    // A worker that a loaded machine holds up for a few frames finds only what the port's
    // short queue still has: the other standard lasts a second, long enough to be seen.
    std::vector<vt::fs::path> sd_then_hd(1 + 8, hd);
    sd_then_hd.front() = sd;
    const struct {
        const char* name;
        std::vector<vt::fs::path> captures;
        const char* extra;
        int32_t fault;
    } cases[] = {
        {"carrier_lost", {sd}, " gap=1000", 46},
        {"standard_changed", sd_then_hd, "", 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vt::CardKitFile kit(kitPlaying(c.captures, c.extra));
        vt::TempDir dir(c.name);
        const VontrixRawInputParameter raw = cardPort(kSerial, 0, 1);
        const wt::Project p = wt::createProject("DekTecInput", dir, c.name, nullptr, &raw);
        ASSERT_EQ(p.create_result, 0);
        VontrixAnalysisSettings s = wt::analysisSettings(p, ANALYSE_VIDEO);
        s.decoding_offset_frames = 0;
        s.decoding_duration_frames = 30;  // three plays of the 625-line file
        ASSERT_EQ(wt::initProject(p, s), 0);
        ASSERT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
        std::vector<int32_t> errors;  // each stored error as it changes
        const VontrixProjectInfo end = wt::waitForStatus(
            p.key,
            [&](const VontrixProjectInfo& st) {
                if (errors.empty() || errors.back() != st.error) errors.push_back(st.error);
                return st.is_finished != 0;
            },
            std::chrono::seconds(120));
        EXPECT_EQ(end.is_finished, 1);
        // A loaded machine drops frames from the port's queue, so the run may end while the
        // signal is away again: the fault must have been cleared once, not at the very end.
        ASSERT_GE(errors.size(), 3u) << ::testing::PrintToString(errors);
        EXPECT_EQ(errors[0], 0);
        EXPECT_EQ(errors[1], c.fault);
        EXPECT_EQ(errors[2], 0);
        for (int32_t e : errors) EXPECT_TRUE(e == 0 || e == c.fault) << e;
        VontrixFrameResult count{};
        EXPECT_EQ(Vontrix_GetNumOfFrames(p.key.c_str(), &count), 0);
        EXPECT_GE(count.frame, 29);
        Vontrix_Project_Terminate(p.key.c_str());
    }
}

// A signal that stays away longer than the run's end-of-input time-out ends the run: what was
// captured is analysed to its end, pictures and audio, and the lost carrier stays stored.
TEST(SdiCardPort, ALongLossOfSignalEndsTheRun) {
    wt::initLibrary();
    vt::TempDir media("sdi_loss");
    const vt::fs::path sd = media / "sd.dtsdi";
    constexpr int kFrames = 20;
    vt::makeSdiCapture(sd, {1, SampleWidth::Bits16, kFrames});
    const vt::CardKitFile kit(kitPlaying({sd}, " gap=30000"));
    const VontrixRawInputParameter raw = cardPort(kSerial, 0, 1);
    const wt::RunRequest request = bothAnalyses(raw, 120, [](VontrixAnalysisSettings& s) {
        s.decoding_eof_timeout_ms = 2000;
        s.connection_timeout_ms = 10000;
    });
    const auto run = wt::runWorker("sdi_loss", "DekTecInput", request);
    ASSERT_EQ(run->project.create_result, 0);
    EXPECT_TRUE(run->finished);
    EXPECT_EQ(run->status.error, 46);
    // The probe took the first frames of the play; the run analysed the rest of it.
    const auto video = run->video();
    EXPECT_GT(video.size(), 0u);
    EXPECT_LE(video.size(), static_cast<size_t>(kFrames));
    // Each pair on its own (no audio program): every picture's audio measured.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(run->audio(k).size(), video.size()) << "pair " << k;
}

// Card ports that deliver no picture, as a project on "DekTec://serial:port" meets them.
TEST(SdiCardPort, AnswersOfPortsWithoutAPicture) {
    wt::initLibrary();
    vt::TempDir dir("sdi_card");
    const vt::fs::path compressed = dir / "compressed.dtsdi";
    const vt::fs::path p1080p50 = dir / "p1080p50.dtsdi";
    for (const auto& c : vt::unusableCaptures()) {
        if (std::string(c.name) == "compressed") vt::makeCaptureHead(compressed, c.head);
        if (std::string(c.name) == "1080p50") {
            // Whole frames: the port shows the standard, which has no picture format.
            CaptureFileWriter writer;
            ASSERT_TRUE(writer.open(p1080p50.string(), c.head));
            const std::vector<std::uint16_t> frame(
                static_cast<size_t>(frameSamples(ioStandardOfCaptureCode(19), true)), 64);
            ASSERT_TRUE(writer.writeFrame(frame.data(), frame.size()));
            ASSERT_TRUE(writer.close());
        }
    }
    const struct {
        const char* name;
        std::vector<vt::fs::path> captures;
        int64_t serial;
        int32_t type;
        int32_t port;
        int32_t result;
    } cases[] = {
        {"by_serial", {}, kSerial, 0, 1, 51},     // no signal on the port, retried until time-out
        {"by_type", {}, 0, 2174, 1, 51},          // serial 0: the first card of the type
        {"wrong_serial", {}, 99, 2174, 1, 51},    // an unknown serial falls back to the type
        {"no_card", {}, 99, 2175, 1, 48},         // neither serial nor type
        {"no_such_port", {}, kSerial, 0, 7, 48},  // the port cannot take the direction
        {"output_port", {}, kSerial, 0, 2, 48},
        {"compressed", {compressed}, kSerial, 0, 1, 51},
        {"p1080p50", {p1080p50}, kSerial, 0, 1, 51},
    };
    for (const auto& c : cases) {
        const vt::CardKitFile kit(kitPlaying(c.captures));
        const VontrixRawInputParameter raw = cardPort(c.serial, c.type, c.port);
        EXPECT_EQ(
            wt::createProject("DekTecInput", dir, c.name, &kNoSignalTimeoutMs, &raw).create_result,
            c.result)
            << c.name;
    }
}

TEST(SdiCardPort, PortHeldByAnotherProcessWithoutARingIsRefused) {
    wt::initLibrary();
    vt::TempDir dir("sdi_held");
    const vt::CardKitFile kit(kitPlaying({}));
    CardKitDevice holder;
    ASSERT_EQ(holder.attachToSerial(kSerial), kCardKitOk);
    ASSERT_EQ(holder.setIoConfig(1, kIoConfigDirection, kIoDirectionInput, kIoDirectionInput),
              kCardKitOk);
    const VontrixRawInputParameter raw = cardPort(kSerial, 0, 1);
    EXPECT_EQ(
        wt::createProject("DekTecInput", dir, "held", &kNoSignalTimeoutMs, &raw).create_result, 56);
}

}  // namespace
