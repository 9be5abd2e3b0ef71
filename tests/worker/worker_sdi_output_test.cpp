// SDI output: the rate fit on its own, the writer against a simulated output port, and worker
// runs that play a clip out on such a port, compared with ffmpeg's own scaling of the clip.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "SdiOutput.h"
#include "WorkerDecoder.h"
#include "WorkerProject.h"
#include "platform/SdiFormat.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SdiRepeatPattern, FitsTheInputRateToTheOutputRate) {
    struct Case {
        AVRational in;
        int out;
        std::vector<int32_t> want;  // empty: only size and total are known
        size_t size;
        int total;  // output frames per second of input
    };
    auto every = [](size_t n, int32_t v) { return std::vector<int32_t>(n, v); };
    std::vector<int32_t> halved(50, 1), thirty(25, 1), ntsc(29, 1);
    for (size_t i = 0; i < halved.size(); i += 2) halved[i] = 0;
    for (size_t i : {0, 5, 10, 15, 20}) thirty[i] = 2;
    ntsc[0] = 2;
    for (const Case& c : std::vector<Case>{
             {{25, 1}, 25, every(25, 1), 25, 25},
             {{25, 1}, 50, every(25, 2), 25, 50},
             {{50, 1}, 25, halved, 50, 25},
             {{25, 1}, 30, thirty, 25, 30},
             {{24, 1}, 60, every(24, 2), 24, 48},  // coinciding adjustments count once
             {{0, 0}, 50, every(25, 2), 25, 50},   // rate not known: 25
             {{30000, 1001}, 30, ntsc, 29, 30},
             {{120, 1}, 50, {}, 120, 50},  // beyond 100 a second: the pattern still fits
             {{1, 2}, 25, {}, 1, 2},       // under one a second: one entry
         }) {
        const std::vector<int32_t> p = SdiRepeatPattern(c.in, c.out);
        const std::string label = std::to_string(c.in.num) + "/" + std::to_string(c.in.den) +
                                  " -> " + std::to_string(c.out);
        EXPECT_EQ(p.size(), c.size) << label;
        EXPECT_EQ(std::accumulate(p.begin(), p.end(), 0), c.total) << label;
        if (!c.want.empty()) {
            EXPECT_EQ(p, c.want) << label;
        }
        for (int32_t n : p) EXPECT_GE(n, 0) << label;
    }
}

constexpr int64_t kSerial = 2174000777;
constexpr int32_t kPort = 3;
constexpr int32_t kBufferFrames = 16;

// A card set with one output port writing to out.uyvy in the folder.
class SdiOutputPort : public ::testing::Test {
  protected:
    void SetUp() override {
        wt::initLibrary();
        kit.emplace("backend=sim\ncard serial=" + std::to_string(kSerial) +
                    " type=2174\nport number=" + std::to_string(kPort) +
                    " direction=output caps=sdi,hdsdi output=" + (dir / "out.uyvy").string() +
                    " frames=" + std::to_string(kBufferFrames) + "\n");
    }

    static VontrixRawInputParameter output(int32_t format_index, int64_t serial = kSerial,
                                           int32_t type = 2174) {
        VontrixRawInputParameter raw{};
        raw.output_serial = static_cast<uint64_t>(serial);
        raw.output_card_type = type;
        raw.output_port = kPort;
        raw.output_format_index = format_index;
        return raw;
    }
    size_t framesWritten(int format_index) const {
        const vontrix::platform::SdiFormat& f = vontrix::platform::sdiFormat(format_index);
        std::error_code ec;
        const auto bytes = fs::file_size(dir / "out.uyvy", ec);
        return ec ? 0 : bytes / (size_t(f.activeWidth()) * 2 * f.height());
    }

    vt::TempDir dir{"sdi_output"};
    std::optional<vt::CardKitFile> kit;
};

TEST_F(SdiOutputPort, AWriterThatFellBehindJumpsBackAheadOfTheCard) {
    constexpr int kFormat = 8;  // 720p50: every picture of a 25-a-second input twice
    const VontrixRawInputParameter raw = output(kFormat);
    const wt::Project p = wt::createProject(
        vt::makeMedia("sdi_out_still.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v ffv1")
            .string(),
        dir, "sdi_stall", nullptr, &raw);
    ASSERT_EQ(p.create_result, 0);
    WorkerDecoder* d = &m_vontrix_decoder;
    std::strncpy(d->key, p.key.c_str(), sizeof d->key - 1);
    d->raw_input = raw;  // the run's copy of the project's record
    DektecDevice& out = d->m_DektecDeviceOut;
    ASSERT_EQ(OpenSdiOutput(d), 0);
    ASSERT_EQ(out.m_repeat_pattern, std::vector<int32_t>(25, 2));  // no stream: 25 a second

    AVFrame* grey = av_frame_alloc();
    grey->format = AV_PIX_FMT_YUV420P;
    grey->width = 64;
    grey->height = 36;
    ASSERT_EQ(av_frame_get_buffer(grey, 0), 0);
    for (int plane = 0; plane < 3; ++plane)
        std::memset(grey->data[plane], 128, grey->linesize[plane] * (plane ? 18 : 36));
    ASSERT_EQ(ScaleSdiOutputPicture(d, nullptr, grey), 0);
    av_frame_free(&grey);

    WriteSdiOutputFrame(d, nullptr);
    const size_t before = framesWritten(kFormat);
    EXPECT_GE(before, 2u);
    // More than half a buffer played meanwhile: the frames after the last one written are
    // gone, the writer takes up half a buffer ahead of the card again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kBufferFrames / 50 + 200));
    WriteSdiOutputFrame(d, nullptr);
    int64_t cur = 0;
    out.m_DtMatrixFrmBuf.getCurFrame(&cur);
    EXPECT_EQ(framesWritten(kFormat) - before, 2u);
    EXPECT_GE(out.m_next_output_frame, cur + kBufferFrames / 2);
    EXPECT_LE(out.m_next_output_frame, cur + kBufferFrames / 2 + 2);
    DetachDekTecDevice(out);
}

// Output pictures of the run against ffmpeg's bilinear scaling of the clip's pictures.
struct PlayOut {
    size_t frames = 0;
    std::vector<int> source;  // the clip picture each output frame shows
    double worst_psnr = 1e9;
};

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = double(a[i]) - b[i];
        se += e * e;
    }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se);
}

PlayOut compareWithReference(const fs::path& clip, const fs::path& written, int format_index) {
    const vontrix::platform::SdiFormat& f = vontrix::platform::sdiFormat(format_index);
    const size_t bytes = size_t(f.activeWidth()) * 2 * f.height();
    const fs::path ref = written.parent_path() / "reference.uyvy";
    const vt::CommandResult r =
        vt::run("ffmpeg -v error -y -i " + vt::shellQuote(clip.string()) +
                " -vf scale=" + std::to_string(f.activeWidth()) + ":" + std::to_string(f.height()) +
                ":flags=bilinear -pix_fmt uyvy422 -f rawvideo " + vt::shellQuote(ref.string()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string reference = vt::readFile(ref), out = vt::readFile(written);
    PlayOut play;
    play.frames = out.size() / bytes;
    const int pictures = static_cast<int>(reference.size() / bytes);
    auto at = [&](const std::string& s, size_t i) {
        return reinterpret_cast<const uint8_t*>(s.data()) + i * bytes;
    };
    int from = 0;
    for (size_t k = 0; k < play.frames; ++k) {
        // Later pictures only: the output never goes back in the clip.
        int best = from;
        double best_psnr = -1;
        for (int i = from; i < pictures; ++i) {
            const double q = psnr(at(out, k), at(reference, i), bytes);
            if (q > best_psnr) {
                best_psnr = q;
                best = i;
            }
            if (q >= 40) break;
        }
        play.source.push_back(best);
        play.worst_psnr = std::min(play.worst_psnr, best_psnr);
        from = best;
    }
    return play;
}

fs::path playOutClip() {
    return vt::makeMedia("sdi_out_clip.mkv",
                         "-f lavfi -i testsrc2=s=352x288:r=25:d=2 -pix_fmt yuv420p -c:v ffv1");
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

VontrixProjectInfo runWorker(const wt::Project& p, uint32_t mode, std::string* log) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(p.create_result, 0);
    const VontrixProjectInfo end =
        wt::runToEnd(p, wt::analysisSettings(p, mode | ANALYSIS_MODE_SDI_OUTPUT), 120);
    *log = vt::readFile(fs::path(p.folder) / (p.key + "_log.txt"));
    Vontrix_Project_Terminate(p.key.c_str());
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    return end;
}

// Plays the clip out in a run of the mode, which must end without error: the output against
// ffmpeg's scaling of the clip.
PlayOut playOut(const fs::path& clip, const vt::TempDir& dir, const std::string& name,
                const VontrixRawInputParameter& raw, uint32_t mode) {
    const wt::Project p = wt::createProject(clip.string(), dir, name, nullptr, &raw);
    std::string log;
    const VontrixProjectInfo end = runWorker(p, mode, &log);
    EXPECT_TRUE(end.is_finished) << log;
    EXPECT_EQ(end.error, 0) << log;
    return compareWithReference(clip, dir / "out.uyvy", raw.output_format_index);
}

// A displaying run on a server (SDL's dummy video driver, no window): each picture shown goes
// out as often as the rate fit says.
TEST_F(SdiOutputPort, ADisplayingRunWithoutScreenPlaysEveryPictureAsPlanned) {
    constexpr int kPictures = 50;
    struct Case {
        int format;
        int per_picture;  // 25 a second into the format's rate
    };
    for (const Case& c : {Case{vontrix::platform::kSdiMode625, 1}, Case{8, 2}}) {
        SCOPED_TRACE(c.format);
        fs::remove(dir / "out.uyvy");
        const VontrixRawInputParameter raw = output(c.format);
        const wt::Project p = wt::createProject(
            playOutClip().string(), dir, "sdi_play_" + std::to_string(c.format), nullptr, &raw);
        std::string log;
        const VontrixProjectInfo end = runWorker(p, DISPLAY_VIDEO, &log);
        EXPECT_TRUE(end.is_finished) << log;
        EXPECT_EQ(end.error, 0) << log;
        EXPECT_NE(log.find("*** Attached To Card and Matrix Buffer ***"), std::string::npos) << log;

        const PlayOut play = compareWithReference(playOutClip(), dir / "out.uyvy", c.format);
        const size_t planned = size_t(kPictures) * c.per_picture;
        // The writer keeps its lead over the card by one frame more or less a picture: a
        // display loop that a loaded machine slows gets its pictures repeated once more, one
        // that catches up in a burst gets a few of them once less. The pace of the machine
        // decides how many; no picture is ever left out or repeated beyond that one.
        EXPECT_GE(play.frames + kBufferFrames / 2, planned);
        EXPECT_GE(play.worst_psnr, 40.0);
        std::vector<int> times(kPictures, 0);
        for (int s : play.source) times[s]++;
        int short_of_plan = 0;
        for (int i = 0; i < kPictures; ++i) {
            EXPECT_GE(times[i], c.per_picture - 1) << "picture " << i;
            EXPECT_LE(times[i], c.per_picture + 1) << "picture " << i;
            if (times[i] < c.per_picture) ++short_of_plan;
        }
        EXPECT_LE(short_of_plan, kBufferFrames / 2);
    }
}

// An analysis run has no display step of its own: its output shows the pictures the checks
// get, as many as the card's pace lets through.
TEST_F(SdiOutputPort, AnAnalysisRunWithoutWindowPlaysOut) {
    const PlayOut play = playOut(playOutClip(), dir, "sdi_analysis",
                                 output(vontrix::platform::kSdiMode625), ANALYSE_VIDEO);
    EXPECT_GT(play.frames, 0u);
    EXPECT_GE(play.worst_psnr, 40.0);
}

// A picture of odd size that changes size and chroma format mid-stream: each picture is scaled
// from its own size to the output's, as ffmpeg scales it.
TEST_F(SdiOutputPort, PicturesThatChangeSizeAndFormatMidStreamGoOutScaled) {
    constexpr int kPicturesEach = 25;
    const std::string common = ":r=25:d=1 -c:v mpeg2video -q:v 2 -g 5 -f mpegts";
    const std::string first = vt::readFile(vt::makeMedia(
        "sdi_out_642.ts", "-f lavfi -i testsrc2=s=642x362" + common + " -pix_fmt yuv420p"));
    const std::string second =
        vt::readFile(vt::makeMedia("sdi_out_422.ts", "-f lavfi -i testsrc2=s=720x576" + common +
                                                         " -pix_fmt yuv422p -output_ts_offset 1"));
    const fs::path clip = dir / "changing.ts";
    std::ofstream(clip, std::ios::binary) << first << second;

    const PlayOut play =
        playOut(clip, dir, "sdi_changing", output(vontrix::platform::kSdiMode625), DISPLAY_VIDEO);
    EXPECT_GE(play.frames + kBufferFrames / 2, size_t(2 * kPicturesEach));
    EXPECT_GE(play.worst_psnr, 40.0);
    ASSERT_FALSE(play.source.empty());
    EXPECT_LT(play.source.front(), kPicturesEach);
    EXPECT_GE(play.source.back(), kPicturesEach) << "the pictures after the change went out";
}

// SDI carries video levels: a full-range picture is brought to them, as ffmpeg scales it.
TEST_F(SdiOutputPort, AFullRangePictureGoesOutAtVideoLevels) {
    const fs::path clip = vt::makeMedia(
        "sdi_out_full.mkv",
        "-f lavfi -i testsrc2=s=352x288:r=25:d=1 -vf scale=out_range=pc -pix_fmt yuv420p "
        "-color_range pc -c:v ffv1");
    const PlayOut play =
        playOut(clip, dir, "sdi_full", output(vontrix::platform::kSdiMode625), DISPLAY_VIDEO);
    EXPECT_GT(play.frames, 0u);
    EXPECT_GE(play.worst_psnr, 40.0);
}

TEST_F(SdiOutputPort, AnOutputThatCannotOpenStoresItsErrorAndTheRunGoesOn) {
    struct Case {
        const char* name;
        VontrixRawInputParameter raw;
        int error;
    };
    for (const Case& c :
         {Case{"sdi_fmt0", output(0), kErrorInvalidOutputFormat},
          Case{"sdi_fmt22", output(22), kErrorInvalidOutputFormat},
          Case{"sdi_nocard", output(8, kSerial + 1, 2175), kErrorCannotConnectToOutputDevice}}) {
        SCOPED_TRACE(c.name);
        const wt::Project p =
            wt::createProject(playOutClip().string(), dir, c.name, nullptr, &c.raw);
        std::string log;
        const VontrixProjectInfo end = runWorker(p, DISPLAY_VIDEO, &log);
        EXPECT_TRUE(end.is_finished) << log;
        EXPECT_EQ(end.error, c.error) << log;
        EXPECT_EQ(framesWritten(8), 0u);
        // Every picture tries again.
        EXPECT_GT(occurrences(log, "<- DekTec_AttachToOutputDevice: ret"), 1) << log;
    }
}

}  // namespace
