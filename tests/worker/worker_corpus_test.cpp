// The worker over what a broadcaster's file corpus brings: odd picture sizes, read errors and
// cut files, bit-depth changes mid-stream, full-range and 4:4:4 sources, several audio streams
// in one Matroska file, line offsets, a peak at the very end and credentials in input names.
// Every input is made by ffmpeg at test time and analysed by the real worker; the expected
// values come from ffmpeg's own filters where one measures the same thing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "WorkerRun.h"

namespace {

using wt::RunRequest;
using wt::runWorker;

enum : int {
    kBlack = VONTRIX_VIDEO_CHECK_BLACKNESS,
    kFreeze = VONTRIX_VIDEO_CHECK_FREEZE,
    kLowLuma = VONTRIX_VIDEO_CHECK_LOWEST_LUMA,
    kHighLuma = VONTRIX_VIDEO_CHECK_HIGHEST_LUMA,
    kHighChroma = VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA,
    kChromaHead = VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM,
    kSuperBlack = VONTRIX_VIDEO_CHECK_SUPER_BLACK,
    kLumaHead = VONTRIX_VIDEO_CHECK_LUMA_HEADROOM,
    kTemporal = VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY,
};
const std::vector<int> kLevelChecks{kBlack,      kLowLuma,    kHighLuma, kHighChroma,
                                    kChromaHead, kSuperBlack, kLumaHead};
// Checks that read the picture through the colour tables (R, G, B and light).
const std::vector<int> kColourChecks{
    VONTRIX_VIDEO_CHECK_GAMUT_ERROR, VONTRIX_VIDEO_CHECK_TEST_PATTERN,
    VONTRIX_VIDEO_CHECK_COLOR_FRAMES, VONTRIX_VIDEO_CHECK_HDR_MAXFALL,
    VONTRIX_VIDEO_CHECK_HDR_MAXCLL};

std::string keyOf(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Per-frame values of ffmpeg's signalstats filter (8-bit codes) for the given keys.
std::vector<std::map<std::string, int>> signalstats(const vt::fs::path& file) {
    auto r = vt::run("ffprobe -v error -f lavfi -i " +
                     vt::shellQuote("movie=" + file.string() + ",signalstats") +
                     " -show_entries frame_tags=lavfi.signalstats.YMIN,lavfi.signalstats.YMAX,"
                     "lavfi.signalstats.UMIN,lavfi.signalstats.UMAX,lavfi.signalstats.VMIN,"
                     "lavfi.signalstats.VMAX -of csv=p=0");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::map<std::string, int>> out;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        std::istringstream f(line);
        std::map<std::string, int> m;
        std::string v;
        // ffprobe prints the tags in the filter's order: YMIN YMAX UMIN UMAX VMIN VMAX
        for (const char* k : {"YMIN", "YMAX", "UMIN", "UMAX", "VMIN", "VMAX"})
            if (std::getline(f, v, ',')) m[k] = std::stoi(v);
        out.push_back(m);
    }
    return out;
}

int frameCount(const vt::fs::path& file) {
    auto r = vt::run(
        "{ ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        vt::shellQuote(file.string()) + " 2>/dev/null; }");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_GT(std::atoi(r.output.c_str()), 0) << file << ": " << r.output;
    return std::atoi(r.output.c_str());
}

// A clip of the given size: 10 frames of test pattern, then 10 black frames.
std::string patternThenBlack(const std::string& size, const std::string& extra = "") {
    return "-filter_complex \"testsrc2=s=" + size + ":r=25:d=0.4[a];color=black:s=" + size +
           ":r=25:d=0.4[b];[a][b]concat=n=2,format=yuv420p[v]\" -map \"[v]\" -c:v libx264 "
           "-preset ultrafast " +
           extra;
}

// ---------------------------------------------------------------------------------------
// Frame images of pictures whose width is no multiple of 16

struct OddSize {
    const char* size;
    int width, height;
};

class FrameImagesAtOddSizes : public ::testing::TestWithParam<OddSize> {};

TEST_P(FrameImagesAtOddSizes, EventImagesAreWrittenAndTheRunCompletes) {
    const OddSize& c = GetParam();
    auto media = vt::makeMedia(std::string("odd_") + c.size + ".mp4", patternThenBlack(c.size));
    RunRequest req;
    req.video_checks = {kBlack};
    req.prepare = [](const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
        sel.max_event_frames = 2;
        VontrixThresholdSetting rule{};
        rule.store_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB;
        std::strncpy(rule.rule, "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,50", sizeof rule.rule - 1);
        ASSERT_EQ(Vontrix_SetThresholdsNEW(key.c_str(), &rule), 0);
    };
    auto run = runWorker(keyOf(std::string("odd") + c.size), media.string(), req);
    ASSERT_TRUE(run->finished);
    EXPECT_EQ(run->status.error, 0);
    EXPECT_EQ(run->video().size(), 20u);
    const std::string frame = run->videoGuid() + "_0000000000000010_Frame.bmp";
    ASSERT_TRUE(vt::fs::exists(run->dir / frame)) << ::testing::PrintToString(run->files());
    auto probe = vt::run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                         vt::shellQuote((run->dir / frame).string()));
    // Bitmap rows are whole multiples of 8 pixels.
    EXPECT_EQ(probe.output,
              std::to_string((c.width + 7) / 8 * 8) + "," + std::to_string(c.height) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameImagesAtOddSizes,
                         ::testing::Values(OddSize{"642x362", 642, 362},
                                           OddSize{"426x240", 426, 240}),
                         [](const auto& info) { return keyOf(info.param.size); });

// Centre pixel of an image or a clip's first frame as ffmpeg converts it to RGB.
std::string centrePixel(const vt::fs::path& file, const std::string& matrix) {
    auto r = vt::run("{ ffmpeg -v error -i " + vt::shellQuote(file.string()) +
                     " -frames:v 1 -vf \"scale=in_color_matrix=" + matrix +
                     ",crop=2:2:iw/2:ih/2,format=rgb24\" -f rawvideo - 2>/dev/null; }");
    EXPECT_GE(r.output.size(), 3u) << file;
    return r.output.substr(0, 3);
}

TEST(FrameImages, AnHdPictureIsStoredWithItsOwnColourMatrix) {
    auto media = vt::makeMedia(
        "hd_colour.mkv",
        "-f lavfi -i color=c=0x2080D0:s=1280x720:r=25:d=0.2 -vf "
        "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -colorspace bt709 "
        "-color_primaries bt709 -color_trc bt709 -c:v libx264 -preset ultrafast -qp 0");
    RunRequest req;
    req.video_checks = {kBlack};
    req.prepare = [](const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
        sel.max_event_frames = 1;
        VontrixThresholdSetting rule{};
        rule.store_mode = VONTRIX_STORE_FRAME;
        std::strncpy(rule.rule, "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;<,50", sizeof rule.rule - 1);
        ASSERT_EQ(Vontrix_SetThresholdsNEW(key.c_str(), &rule), 0);
    };
    auto run = runWorker("hd_colour", media.string(), req);
    ASSERT_TRUE(run->finished);
    const auto image = run->dir / (run->videoGuid() + "_0000000000000000_Frame.bmp");
    ASSERT_TRUE(vt::fs::exists(image)) << ::testing::PrintToString(run->files());
    const std::string expected = centrePixel(media, "bt709");
    const std::string stored = centrePixel(image, "bt709");
    ASSERT_EQ(stored.size(), 3u);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(uint8_t(stored[size_t(c)]), uint8_t(expected[size_t(c)]), 3)
            << "component " << c;
}

// ---------------------------------------------------------------------------------------
// Read errors: every read of the input at or past a byte offset fails with EIO

struct ReadErrorCase {
    const char* name;
    uint32_t mode;
};

class ReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

// Makes reads of `file` fail from `offset` on in the worker started while it lives.
class FailingReads {
  public:
    FailingReads(const vt::fs::path& file, int64_t offset) {
        setenv(
            "LD_PRELOAD",
            (vt::binDir().parent_path().parent_path() / "tests" / "libvontrix_test_read_error.so")
                .c_str(),
            1);
        setenv("VONTRIX_TEST_FAIL_READ_PATH", file.c_str(), 1);
        setenv("VONTRIX_TEST_FAIL_READ_AT", std::to_string(offset).c_str(), 1);
        // The shim comes ahead of a sanitizer's runtime in sanitized trees.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    ~FailingReads() {
        unsetenv("LD_PRELOAD");
        unsetenv("VONTRIX_TEST_FAIL_READ_PATH");
        unsetenv("VONTRIX_TEST_FAIL_READ_AT");
        unsetenv("ASAN_OPTIONS");
    }
};

TEST_P(ReadErrors, FramesReadBeforeTheErrorAreAnalysedAndTheErrorIsStored) {
    const ReadErrorCase& c = GetParam();
    auto media = vt::makeMedia(
        "readerror.ts",
        "-f lavfi -i testsrc2=s=320x240:r=25:d=16 -f lavfi -i sine=frequency=1000:d=16 "
        "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a mp2");
    // Fail at about the middle, on a whole multiple of the worker's read size.
    const int64_t offset = int64_t(vt::fs::file_size(media) / 2) / 10240 * 10240;
    vt::TempDir cut("cut");
    {
        std::ifstream in(media, std::ios::binary);
        std::string head(size_t(offset), '\0');
        in.read(head.data(), offset);
        std::ofstream(cut / "head.ts", std::ios::binary) << head;
    }
    const int readable = frameCount(cut / "head.ts");
    ASSERT_GT(readable, 100);

    RunRequest req;
    req.mode = c.mode;
    req.video_checks = {kBlack};
    req.audio_checks = (c.mode & ANALYSE_AUDIO) != 0;
    req.timeout_s = 60;
    std::unique_ptr<wt::WorkerRun> run;
    {
        FailingReads failing(media, offset);
        run = runWorker(keyOf(std::string("readerr_") + c.name), media.string(), req);
    }
    ASSERT_TRUE(run->finished) << "the run did not end after the read error";
    EXPECT_EQ(run->status.error, 39);
    const size_t records = run->video().size();
    // The packet that straddles the failing read may be lost; nothing read before it.
    EXPECT_GE(records + 2, size_t(readable));
    EXPECT_LE(records, size_t(readable));
    if (c.mode & ANALYSE_AUDIO) {
        EXPECT_GT(run->audio(0).size(), 50u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadErrors,
                         ::testing::Values(ReadErrorCase{"video", ANALYSE_VIDEO},
                                           ReadErrorCase{"video_audio",
                                                         ANALYSE_VIDEO | ANALYSE_AUDIO}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Bit depth changes within one transport stream

struct DepthChange {
    const char* name;
    const char* first;  // pixel formats of the two halves
    const char* second;
};

class DepthChanges : public ::testing::TestWithParam<DepthChange> {};

vt::fs::path depthHalf(const std::string& format, int offset_s) {
    return vt::makeMedia("half_" + format + "_" + std::to_string(offset_s) + ".ts",
                         "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264 -preset ultrafast "
                         "-qp 0 -pix_fmt " +
                             format + " -output_ts_offset " + std::to_string(offset_s));
}

TEST_P(DepthChanges, EachHalfReadsTheLevelsAndColoursItReadsAlone) {
    const DepthChange& c = GetParam();
    const auto first = depthHalf(c.first, 0);
    const auto second = depthHalf(c.second, 1);
    vt::TempDir dir("depth");
    const auto joined = dir / "joined.ts";
    std::ofstream(joined, std::ios::binary) << vt::readFile(first) << vt::readFile(second);

    RunRequest req;
    req.video_checks = kLevelChecks;
    req.video_checks.insert(req.video_checks.end(), kColourChecks.begin(), kColourChecks.end());
    auto whole = runWorker(keyOf(std::string("depth_") + c.name), joined.string(), req);
    auto a = runWorker(keyOf(std::string("depth_a_") + c.name), first.string(), req);
    auto b = runWorker(keyOf(std::string("depth_b_") + c.name), second.string(), req);
    ASSERT_TRUE(whole->finished && a->finished && b->finished);
    auto rw = whole->video(), ra = a->video(), rb = b->video();
    ASSERT_EQ(ra.size(), 10u);
    ASSERT_EQ(rb.size(), 10u);
    ASSERT_EQ(rw.size(), 20u);
    for (size_t n = 0; n < 20; ++n) {
        const auto& alone = n < 10 ? ra[n] : rb[n - 10];
        for (int id : req.video_checks)
            EXPECT_EQ(rw[n].columns[id], alone.columns[id]) << "frame " << n << " check " << id;
    }
    // The colour columns measure something here, so equal columns are no coincidence of zeros.
    bool lit = false;
    for (const auto& r : rb) lit = lit || r.columns[VONTRIX_VIDEO_CHECK_HDR_MAXCLL] > 0;
    EXPECT_TRUE(lit);
}

INSTANTIATE_TEST_SUITE_P(Streams, DepthChanges,
                         ::testing::Values(DepthChange{"8_to_10", "yuv420p", "yuv420p10le"},
                                           DepthChange{"10_to_8", "yuv420p10le", "yuv420p"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SizeChanges, FreezeComparesNothingAcrossAPictureSizeChange) {
    // Two halves of the same grey, one size each: frozen within a half, nothing to compare
    // at the change.
    vt::TempDir dir("size");
    const auto joined = dir / "joined.ts";
    std::ofstream out(joined, std::ios::binary);
    int offset = 0;
    for (const char* size : {"320x240", "352x288"}) {
        out << vt::readFile(
            vt::makeMedia(std::string("grey_") + size + ".ts",
                          std::string("-f lavfi -i color=c=gray:s=") + size +
                              ":r=25:d=0.4 -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p "
                              "-output_ts_offset " +
                              std::to_string(offset++)));
    }
    out.close();
    RunRequest req;
    req.video_checks = {kFreeze, kTemporal};
    auto run = runWorker("size_change", joined.string(), req);
    ASSERT_TRUE(run->finished);
    const auto records = run->video();
    ASSERT_EQ(records.size(), 20u);
    for (size_t n = 1; n < 20; ++n) {
        EXPECT_EQ(records[n].columns[kFreeze], n == 10 ? 0 : 100) << n;
        EXPECT_EQ(records[n].columns[kTemporal], 0) << n;
    }
}

// ---------------------------------------------------------------------------------------
// Full-range and 4:4:4 sources are measured on their own codes and layout

struct OwnCodes {
    const char* name;
    const char* args;
};

class OwnCodesSources : public ::testing::TestWithParam<OwnCodes> {};

TEST_P(OwnCodesSources, ExtremesMatchSignalstats) {
    const OwnCodes& c = GetParam();
    auto media = vt::makeMedia(std::string(c.name), c.args);
    const auto stats = signalstats(media);
    RunRequest req;
    req.video_checks = kLevelChecks;
    auto run = runWorker(keyOf(std::string("own_") + c.name), media.string(), req);
    ASSERT_TRUE(run->finished);
    const auto records = run->video();
    ASSERT_EQ(records.size(), stats.size());
    for (size_t n = 0; n < records.size(); ++n) {
        const int64_t* col = records[n].columns;
        auto s = stats[n];
        EXPECT_EQ(col[kLowLuma], s["YMIN"] * 4) << n;
        EXPECT_EQ(col[kHighLuma], s["YMAX"] * 4) << n;
        const int chroma =
            std::max({128 - s["UMIN"], s["UMAX"] - 128, 128 - s["VMIN"], s["VMAX"] - 128});
        EXPECT_EQ(col[kHighChroma], chroma * 4) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OwnCodesSources,
    ::testing::Values(
        // A 0..255 luma ramp, full range, as JPEG and as H.264 code it.
        OwnCodes{"ramp_mjpeg.avi",
                 "-f lavfi -i nullsrc=s=256x64:r=25:d=0.2 -vf "
                 "\"format=yuvj420p,geq=lum='X':cb=128:cr=128\" -c:v mjpeg -q:v 1"},
        OwnCodes{"ramp_h264.mkv",
                 "-f lavfi -i nullsrc=s=256x64:r=25:d=0.2 -vf "
                 "\"geq=lum='X':cb=128:cr=128\" -pix_fmt yuvj420p -c:v libx264 -preset "
                 "ultrafast -qp 0"},
        // 4:4:4 with chroma that only every odd column carries, limited and full range.
        OwnCodes{"chroma444.mkv",
                 "-f lavfi -i nullsrc=s=320x240:r=25:d=0.2 -vf "
                 "\"format=yuv444p,geq=lum=128:cb='if(mod(X,2),250,128)':cr='if(mod(X,2),6,"
                 "128)'\" -c:v libx264 -preset ultrafast -qp 0"},
        OwnCodes{"chroma444_mjpeg.avi",
                 "-f lavfi -i nullsrc=s=320x240:r=25:d=0.2 -vf "
                 "\"format=yuvj444p,geq=lum=128:cb='if(mod(X,2),250,128)':cr='if(mod(X,2),6,"
                 "128)'\" -c:v mjpeg -q:v 1"}),
    [](const auto& info) { return keyOf(info.param.name); });

TEST(FullRange, BlackAtCodeZeroIsFullyBlack) {
    auto media = vt::makeMedia("black_full.mkv",
                               "-f lavfi -i color=c=black:s=320x240:r=25:d=0.2 -vf format=yuvj420p "
                               "-c:v libx264 -preset ultrafast -qp 0");
    RunRequest req;
    req.video_checks = kLevelChecks;
    auto run = runWorker("black_full", media.string(), req);
    ASSERT_TRUE(run->finished);
    const auto records = run->video();
    ASSERT_EQ(records.size(), 5u);
    for (const auto& r : records) {
        EXPECT_EQ(r.columns[kBlack], 100);
        EXPECT_EQ(r.columns[kLowLuma], 0);
    }
}

// ---------------------------------------------------------------------------------------
// Matroska with two audio streams at different levels

TEST(SeveralAudioStreams, EachMatroskaStreamIsMeasuredOnItsOwn) {
    auto media = vt::makeMedia(
        "two_levels.mkv",
        "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=3\" "
        "-f lavfi -i \"aevalsrc=0.05*sin(2*PI*1000*t)|0.05*sin(2*PI*1000*t):s=48000:d=3\" "
        "-map 0 -map 1 -c:a pcm_s16le");
    RunRequest req;
    req.mode = ANALYSE_AUDIO;
    req.audio_checks = true;
    auto run = runWorker("two_levels", media.string(), req);
    ASSERT_TRUE(run->finished);
    const auto loud = run->audio(0), quiet = run->audio(1);
    ASSERT_EQ(loud.size(), 30u);
    ASSERT_EQ(quiet.size(), 30u);
    // Sample peaks of -6 and -26 dBFS.
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(loud.back().channel[c].dbfs, -6) << c;
        EXPECT_EQ(quiet.back().channel[c].dbfs, -26) << c;
    }
}

// ---------------------------------------------------------------------------------------
// The client's line offset

TEST(LineOffset, RowsWithinTheOffsetAreLeftOut) {
    // 40 black rows at the top of a mid-grey picture.
    auto media =
        vt::makeMedia("band.mkv",
                      "-f lavfi -i color=c=gray:s=320x240:r=25:d=0.2 -vf "
                      "\"drawbox=x=0:y=0:w=320:h=40:c=black:t=fill,format=yuv420p\" -c:v libx264 "
                      "-preset ultrafast -qp 0");
    std::map<int, int64_t> lowest;
    for (int offset : {0, 50}) {
        RunRequest req;
        req.video_checks = kLevelChecks;
        req.prepare = [offset](const std::string&, VontrixAnalysisSettings&,
                               VontrixCheckSelection& sel) { sel.analysis_setting_49 = offset; };
        auto run = runWorker("band" + std::to_string(offset), media.string(), req);
        ASSERT_TRUE(run->finished);
        const auto records = run->video();
        ASSERT_FALSE(records.empty());
        lowest[offset] = records[0].columns[kLowLuma];
    }
    EXPECT_EQ(lowest[0], 16 * 4);
    EXPECT_GT(lowest[50], 100 * 4);
}

// ---------------------------------------------------------------------------------------
// A peak in the last samples of the stream

TEST(TruePeak, APeakInTheLastSamplesIsMeasured) {
    // Silence-level tone with a full-scale sample among the last six of 2 s at 48 kHz.
    auto media = vt::makeMedia(
        "last_peak.wav",
        "-f lavfi -i \"aevalsrc=if(gte(n\\,95997)*lt(n\\,95998)\\,0.9\\,0.01*sin(2*PI*1000*t)):"
        "s=48000:d=2\" -c:a pcm_s16le");
    RunRequest req;
    req.mode = ANALYSE_AUDIO;
    req.audio_checks = true;
    req.prepare = [](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection&) {
        std::strncpy(s.audio_program_guid, "lastpeak", sizeof s.audio_program_guid);
    };
    auto run = runWorker("last_peak", media.string(), req);
    ASSERT_TRUE(run->finished);
    const auto records = run->audio(0);
    ASSERT_FALSE(records.empty());
    // 0.9 is -0.9 dBFS; its true peak is not below that.
    EXPECT_GE(records.back().channel[0].loudness_tp_max, -10);
}

// ---------------------------------------------------------------------------------------
// A cut file is reported in the decoder messages

TEST(CutFiles, ACutMp4LeavesAMessageForTheClient) {
    auto whole = vt::makeMedia("whole.mp4",
                               "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -c:v libx264 -preset "
                               "ultrafast -pix_fmt yuv420p -movflags +faststart");
    vt::TempDir dir("cutmp4");
    const auto cut = dir / "cut.mp4";
    const std::string bytes = vt::readFile(whole);
    // The index sits at the front (faststart); the cut loses the last third of the data.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    RunRequest req;
    req.video_checks = {kBlack};
    auto run = runWorker("cut_mp4", cut.string(), req);
    ASSERT_TRUE(run->finished);
    VontrixDecodingErrors errors{};
    errors.flags = VONTRIX_DECERR_ERRORS | VONTRIX_DECERR_WARNINGS;
    errors.index = -1;
    ASSERT_EQ(Vontrix_GetDecodingErrors("cut_mp4", &errors), 0);
    EXPECT_GT(errors.error_count + errors.warning_count, 0);
    // The demuxer's own word on the missing data reaches the log.
    const std::string log = vt::readFile(run->dir / (run->videoGuid() + ".ERROR.log"));
    EXPECT_NE(log.find("partial file"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------
// Credentials in an input name never reach a log

// A server on loopback that serves a live playlist whose segments all fail, until it goes.
class FailingHttpServer {
  public:
    FailingHttpServer() {
        m_socket = vt::listenOnLoopback(&m_port, 8);
        EXPECT_GE(m_socket, 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~FailingHttpServer() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    int port() const { return m_port; }

  private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(m_socket, nullptr, nullptr);
            if (c < 0) continue;
            char request[4096] = {};
            ssize_t ignored = recv(c, request, sizeof request - 1, 0);
            const std::string playlist =
                "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n"
                "seg0.ts\n#EXTINF:2.0,\nseg1.ts\n#EXT-X-ENDLIST\n";
            const std::string reply =
                std::strstr(request, ".m3u8")
                    ? "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
                      "Content-Length: " +
                          std::to_string(playlist.size()) + "\r\nConnection: close\r\n\r\n" +
                          playlist
                    : "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n";
            ignored = send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)ignored;
            close(c);
        }
    }
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Standard error of this process (and of the workers it starts) goes to a file while it lives.
class CapturedStderr {
  public:
    explicit CapturedStderr(const vt::fs::path& file) : m_file(file) {
        fflush(stderr);
        m_saved = dup(2);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~CapturedStderr() {
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }

  private:
    vt::fs::path m_file;
    int m_saved = -1;
};

TEST(Credentials, NoSecretOfAnInputUrlReachesAnyLog) {
    FailingHttpServer server;
    vt::TempDir dir("secret");
    const std::string url = "http://operator:S3cretPw@127.0.0.1:" + std::to_string(server.port()) +
                            "/feed.m3u8?signature=S1gnature&token=T0ken";
    {
        CapturedStderr captured(dir / "console.txt");
        wt::Project p = wt::createProject(url, dir, "secret_url");
        Vontrix_Project_Terminate("secret_url");
    }
    std::string everything = vt::readFile(dir / "console.txt");
    for (const auto& e : vt::fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) everything += vt::readFile(e.path());
    if (vt::fs::exists(vt::binDir() / "VAPI"))
        for (const auto& e : vt::fs::recursive_directory_iterator(vt::binDir() / "VAPI"))
            if (e.is_regular_file()) everything += vt::readFile(e.path());
    EXPECT_NE(everything.find("127.0.0.1"), std::string::npos) << "nothing was logged";
    for (const char* secret : {"S3cretPw", "S1gnature", "T0ken"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in\n" << everything;
}

// ---------------------------------------------------------------------------------------
// Run kinds: a chunked project, and inputs that only look like image sequences

TEST(RunKinds, AChunkedProjectTooShortToSyncGivesEveryFrameOfOneRun) {
    // Its second chunk never has enough pictures to be captured, so the first one runs on to
    // the end of the input and delivers every frame.
    setenv("VONTRIX_CHUNK_POLL_MS", "200", 1);
    setenv("VONTRIX_CHUNK_FINISH_WAIT_MS", "100", 1);
    auto media = vt::makeMedia("short.mp4", patternThenBlack("320x240"));
    RunRequest req;
    req.video_checks = {kBlack};
    req.prepare = [](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection&) {
        s.qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] = 2;
    };
    auto run = runWorker("chunked", media.string(), req);
    ASSERT_TRUE(run->finished);
    EXPECT_EQ(run->status.error, 0);
    EXPECT_EQ(run->video().size(), 20u);
}

// Player mode without a display (the dummy video driver, as on a server): the clip is played to
// its end and the worker leaves with 0, its record saying finished.
TEST(RunKinds, PlayerModeOnTheDummyDisplayEndsCleanly) {
    auto media = vt::makeMedia("short.mp4", patternThenBlack("320x240"));
    const struct {
        const char* name;
        uint32_t mode;
    } cases[] = {
        {"player_window", DIRECT_DECODING | DISPLAY_VIDEO},
        {"player_analysis", DIRECT_DECODING | DISPLAY_VIDEO | ANALYSE_VIDEO},
        {"player_headless", DIRECT_DECODING},
    };
    for (const auto& c : cases) {
        vt::TempDir dir(c.name);
        wt::Project p = wt::createProject(media.string(), dir, c.name);
        ASSERT_EQ(p.create_result, 0) << c.name;
        auto settings = wt::analysisSettings(p, c.mode);
        ASSERT_EQ(wt::initProject(p, settings), 0) << c.name;
        const auto r =
            vt::run("cd " + vt::shellQuote(dir.path().string()) +
                    " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " +
                    vt::shellQuote((vt::binDir() / "VontrixConsole").string()) + " " + c.name);
        VontrixProjectInfo status{};
        Vontrix_GetStatus(c.name, &status);
        EXPECT_EQ(status.is_finished, 1) << c.name;
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.output << "\n"
                                  << vt::readFile(dir / (std::string(c.name) + "_log.txt"));
        Vontrix_Project_Terminate(c.name);
    }
}

TEST(RunKinds, AFolderNamedLikeAnImageSequenceHoldsAnOrdinaryClip) {
    auto media = vt::makeMedia("short.mp4", patternThenBlack("320x240"));
    vt::TempDir dir("folders");
    vt::fs::create_directories(dir / "shots.tif" / "scans.dpx");
    const auto clip = dir / "shots.tif" / "scans.dpx" / "clip.mp4";
    vt::fs::copy_file(media, clip);
    RunRequest req;
    req.video_checks = {kBlack};
    auto run = runWorker("tif_folder", clip.string(), req);
    ASSERT_TRUE(run->finished);
    EXPECT_EQ(run->status.error, 0);
    EXPECT_EQ(run->video().size(), 20u);
    EXPECT_EQ(
        vt::readFile(run->dir / "tif_folder_log.txt").find("vontrix_is_DPX_frame_input:   TRUE"),
        std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The player settings the worker reads at its start live in the library

TEST(PlayerSettings, StoredValuesAreReadBackAndUnknownKeysRefused) {
    auto media = vt::makeMedia("short.mp4", patternThenBlack("320x240"));
    vt::TempDir dir("player");
    wt::Project p = wt::createProject(media.string(), dir, "player_settings");
    ASSERT_EQ(p.create_result, 0);
    const struct {
        const char* name;
        int32_t (*set)(const char*, const uint32_t*);
        int32_t (*get)(const char*, uint32_t*);
        uint32_t value;
    } cases[] = {
        {"max realtime delay", Vontrix_SetMaxRTDelay, Vontrix_GetMaxRTDelay, 2500},
        {"full screen", Vontrix_SetFullscreenMode, Vontrix_GetFullscreenMode, 1},
        {"sync mode", Vontrix_SetSyncMode, Vontrix_GetSyncMode, 1},
    };
    for (const auto& c : cases) {
        uint32_t read = 0;
        EXPECT_EQ(c.set("player_settings", &c.value), VONTRIX_RESULT_OK) << c.name;
        EXPECT_EQ(c.get("player_settings", &read), VONTRIX_RESULT_OK) << c.name;
        EXPECT_EQ(read, c.value) << c.name;
        EXPECT_EQ(c.get("no_such_project", &read), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND) << c.name;
    }
    VontrixRawInputParameter raw{};
    EXPECT_EQ(Vontrix_GetRawInputParameter("player_settings", &raw), VONTRIX_RESULT_OK);
    EXPECT_EQ(Vontrix_GetRawInputParameter("no_such_project", &raw),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    Vontrix_Project_Terminate("player_settings");
}

}  // namespace
