// Live inputs of the worker through the library's input ring: a host's transport stream
// written in random packet multiples, and raw pictures handed over one by one. Each project is
// probed and analysed by the real worker while another process feeds it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "ChildProcess.h"
#include "WorkerProject.h"

namespace {

using namespace std::chrono_literals;

int64_t lastFrame(const std::string& key) {
    VontrixFrameResult r{};
    r.kind = 0;
    EXPECT_EQ(Vontrix_GetNumOfFrames(key.c_str(), &r), 0);
    return r.frame;
}

// Probes the live input, which must show one video stream of the given size, and analyses it
// until the run's 3 s end-of-input time-out ends it; the last analysed frame number.
int64_t probeAndAnalyse(const wt::Project& p, int width, int height) {
    EXPECT_EQ(p.create_result, 0);
    const auto video = p.allOfKind(0);
    EXPECT_EQ(video.size(), 1u);
    if (p.create_result != 0 || video.size() != 1) return -1;
    EXPECT_EQ(video.front()->width, width);
    EXPECT_EQ(video.front()->height, height);
    const VontrixProjectInfo st =
        wt::runToEnd(p, wt::analysisSettings(p, ANALYSE_VIDEO, 3000), 120);
    EXPECT_EQ(st.is_finished, 1);
    EXPECT_EQ(st.progress, 100);
    EXPECT_EQ(st.error, 0);
    const int64_t last = lastFrame(p.key);
    EXPECT_EQ(Vontrix_Project_Terminate(p.key.c_str()), 0);
    return last;
}

TEST(WorkerLiveInput, TransportStreamThroughTheRingRunsToItsEnd) {
    // 20 s of MPEG-2 at 25 fps, written at about twice its rate.
    const std::string ts = vt::readFile(vt::makeMedia(
        "ring_input.ts",
        "-f lavfi -i testsrc2=s=352x288:r=25:d=20 -c:v mpeg2video -b:v 1M -g 12 -pix_fmt yuv420p"));
    ASSERT_EQ(ts.size() % 188, 0u);
    Vontrix_SetRealtimeBufferMode(1);
    vt::ChildProcess writer([&] {
        std::mt19937 rng(188);
        const auto start = std::chrono::steady_clock::now();
        const double bytesPerSecond = ts.size() / 10.0;
        for (size_t at = 0; at < ts.size();) {
            const size_t size =
                std::min(ts.size() - at, 188 * static_cast<size_t>(rng() % 120 + 1));
            if (Vontrix_CopyData2InputBuffer(reinterpret_cast<const uint8_t*>(ts.data() + at),
                                             static_cast<int32_t>(size)) != static_cast<int>(size))
                return 1;
            at += size;
            std::this_thread::sleep_until(start +
                                          std::chrono::duration<double>(at / bytesPerSecond));
        }
        // The stream stays without an end mark: the run ends by its end-of-input time-out.
        std::this_thread::sleep_for(600s);
        return 0;
    });
    vt::TempDir dir("ring");
    const wt::Project p = wt::createProject("StreamingInput", dir, "ring_ts");
    // The probe took the first seconds; the run analysed most of the rest.
    EXPECT_GT(probeAndAnalyse(p, 352, 288), 100);
    writer.stop();
    Vontrix_SetRealtimeBufferMode(0);
}

VontrixRawInputParameter rawPictures(int width, int height, int pixelFormat) {
    VontrixRawInputParameter raw{};
    raw.raw_input_mode = 1;
    raw.raw_frame_flag = 0x100000;
    raw.raw_width = width;
    raw.raw_height = height;
    raw.raw_pixel_format = pixelFormat;
    raw.raw_frame_rate = 25;
    return raw;
}

// The picture that ends the host's input: an empty one, or one of another size (never passed
// on as a picture).
class RawPictureInput : public ::testing::TestWithParam<int32_t> {};

TEST_P(RawPictureInput, HandedOverPicturesRunToTheirEnd) {
    constexpr int kFrames = 50;
    constexpr int32_t kFrameBytes = 320 * 240 * 3 / 2;
    const std::string frames = vt::readFile(vt::makeMedia(
        "raw_frames.yuv", "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -pix_fmt yuv420p -f rawvideo"));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrameBytes) * kFrames);
    const std::string key = "raw_frames_" + std::to_string(GetParam());
    const int32_t lastSize = GetParam() < 0 ? kFrameBytes + GetParam() : GetParam();
    vt::ChildProcess host([&] {
        setenv("VONTRIX_RAW_FRAME_WAIT_MS", "1000", 1);
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        // Every picture goes to whichever run asks (the probe, then the analysis).
        for (int i = 0; i <= kFrames; ++i) {
            VontrixRawFrame f{};
            f.address = reinterpret_cast<uint64_t>(frames.data() + (i % kFrames) * kFrameBytes);
            f.size = i < kFrames ? kFrameBytes : lastSize;
            while (Vontrix_AnalyseRawFrame(key.c_str(), &f) != 0)
                if (std::chrono::steady_clock::now() > deadline) return 1;
        }
        return 0;
    });
    const VontrixRawInputParameter raw = rawPictures(320, 240, 0);
    vt::TempDir dir("raw");
    const wt::Project p = wt::createProject("RawFrameInput", dir, key, nullptr, &raw);
    const int64_t last = probeAndAnalyse(p, 320, 240);
    EXPECT_GE(last, kFrames - 5);
    EXPECT_LT(last, kFrames);
    EXPECT_EQ(host.wait(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, RawPictureInput, ::testing::Values(0, -2),
                         [](const auto& info) { return info.param == 0 ? "Empty" : "WrongSize"; });

TEST(WorkerLiveInput, RawPicturesLargerThanTheRingAreRefused) {
    // 1920x1080 4:2:2 planar: 4,147,200 bytes, more than the 2 MiB ring holds.
    const VontrixRawInputParameter raw = rawPictures(1920, 1080, 4);
    vt::TempDir dir("raw_big");
    const wt::Project p = wt::createProject("RawFrameInput", dir, "raw_big", nullptr, &raw);
    EXPECT_EQ(p.create_result, VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE);
}

}  // namespace
