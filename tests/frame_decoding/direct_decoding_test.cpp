// A project taken without format probe (Vontrix_Project_DirectDecoding): the host gives the
// input and settings itself, the worker picks the stream, and the frames it analysed are served
// as images that match ffmpeg's own decoding of the same frames, plane by plane.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "decode_clips.h"

namespace {

using namespace dft;

constexpr int kFrames = 75;          // 3 s at 25 fps
constexpr double kPlaneDb = 45.0;    // per colour plane, against ffmpeg's frame
constexpr double kNeighbourGap = 3;  // the frame before or after falls clearly short

// The lowest PSNR of the three colour planes (99 when they are equal).
double worstPlaneDb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double worst = 99;
    for (size_t plane = 0; plane < 3; ++plane) {
        double se = 0;
        for (size_t k = plane; k < a.size(); k += 3) se += (double(a[k]) - b[k]) * (a[k] - b[k]);
        if (se > 0) worst = std::min(worst, 10 * std::log10(255.0 * 255.0 * (a.size() / 3) / se));
    }
    return worst;
}

class DirectDecoding : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_clip = vt::makeMedia("direct.mp4",
                               "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -pix_fmt yuv420p "
                               "-c:v libx264 -preset ultrafast -bf 2 -g 30")
                     .string();
    }

    // Takes a project for the clip without probe and analyses its video to the end.
    void analyse() {
        wt::initLibrary();
        std::vector<char16_t> folder(512, 0);
        const std::u16string f = wt::toU16(dir.dir());
        std::copy(f.begin(), f.end(), folder.begin());
        const std::u16string input = wt::toU16(s_clip);
        auto info = std::make_unique<VontrixProjectInfo>();
        ASSERT_EQ(Vontrix_Project_DirectDecoding(input.c_str(), folder.data(), info.get(), nullptr),
                  VONTRIX_RESULT_OK);
        project.key = info->guid;
        project.folder = dir.dir();
        // No probe, so no streams to name: the worker takes the clip's best video stream.
        VontrixAnalysisSettings settings{};
        settings.analysis_mode = ANALYSE_VIDEO | DIRECT_DECODING;
        settings.decoding_offset_frames = -1;
        const VontrixProjectInfo end = wt::runToEnd(project, settings, 120);
        ASSERT_EQ(end.is_finished, 1) << "error " << end.error;
        VontrixFrameResult count{};
        ASSERT_EQ(Vontrix_GetNumOfFrames(project.key.c_str(), &count), 0);
        ASSERT_EQ(count.frame, kFrames - 1) << "the last frame's number";
    }

    void TearDown() override {
        if (!project.key.empty()) Vontrix_Project_Terminate(project.key.c_str());
    }

    // Frame n as a PNG frame image, against ffmpeg's frames n - 1, n and n + 1.
    void expectFrame(int64_t n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = n;
        request->store_frame_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_PNG;
        request->timeout_ms = kTimeoutMs;
        ASSERT_EQ(Vontrix_DecodeFrame(project.key.c_str(), request.get()), VONTRIX_RESULT_OK);
        EXPECT_EQ(request->frame_info.frame_number, n);
        const std::string image = utf8(request->frame_file_name);
        ASSERT_TRUE(vt::fs::exists(image)) << image;
        const auto ours = rgbOf(image, "", dir.path() / "ours.rgb");
        ASSERT_EQ(ours.size(), size_t(kWidth) * kHeight * 3);
        auto reference = [&](int64_t k) {
            return rgbOf(
                s_clip,
                "-vf " + vt::shellQuote("select=eq(n\\," + std::to_string(k) + ")") + " -vsync 0",
                dir.path() / "ref.rgb");
        };
        const double right = worstPlaneDb(ours, reference(n));
        EXPECT_GE(right, kPlaneDb);
        for (int64_t k : {n - 1, n + 1}) {
            if (k < 0 || k >= kFrames) continue;
            EXPECT_LT(worstPlaneDb(ours, reference(k)), right - kNeighbourGap) << "frame " << k;
        }
    }

    vt::TempDir dir{"direct"};
    wt::Project project;
    static std::string s_clip;
};

std::string DirectDecoding::s_clip;

TEST_F(DirectDecoding, ServesTheFramesItAnalysedAsFfmpegDecodesThem) {
    ASSERT_NO_FATAL_FAILURE(analyse());
    // The first and last frames, a key frame and frames between key frames, forward and back.
    for (int64_t n : {int64_t(0), int64_t(kFrames - 1), int64_t(30), int64_t(31), int64_t(17)})
        ASSERT_NO_FATAL_FAILURE(expectFrame(n));

    auto request = std::make_unique<VontrixDecodeFrameRequest>();
    request->frame_number = kFrames;  // one past the last
    request->store_frame_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_PNG;
    request->timeout_ms = kTimeoutMs;
    EXPECT_EQ(Vontrix_DecodeFrame(project.key.c_str(), request.get()),
              VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND);
    EXPECT_FALSE(vt::fs::exists(utf8(request->frame_file_name)));
}

}  // namespace
