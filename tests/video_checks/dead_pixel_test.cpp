// Dead pixels on clips made by ffmpeg: a stuck pixel is listed where it is and its repeat
// count (column 32) rises frame by frame through the output stage; a full list stops at 149;
// the single-frame setting examines every picture without the steadiness test.
#include <gtest/gtest.h>

#include <thread>

#include "EngineHarness.h"
#include "VideoAnalysisThreads.h"
#include "checks/DeadPixelCheck.h"

namespace {

constexpr int kDead = VONTRIX_VIDEO_CHECK_DEAD_PIXEL;

RawVideo clip(const std::string& name, const std::string& lum) {
    return GeqClip(name, "lum='" + lum + "':cb=128:cr=128", 0.4, "yuv420p");
}

std::vector<VqaFrameResult> runDead(const RawVideo& v, int singleFrame = 0, int groups = 2) {
    EngineProjectSettings s = SettingsWith({kDead});
    s.dead_pixel.single_frame = singleFrame;
    EngineRun run;
    run.analysis_groups = groups;
    return RunEngine(v, s, run);
}

}  // namespace

TEST(DeadPixelCheck, NeighbourhoodTestsFollowTheComplexity) {
    // 40 x 40 field at 16 with a pixel of 250 at (20, 20); a disturbing pixel at distance 3.
    std::vector<uint8_t> plane(40 * 40, 16);
    plane[20 * 40 + 20] = 250;
    PlaneView p{plane.data(), 40, 40, 40, 1};
    DeadPixelSettings s;
    EXPECT_EQ(DeadPixelNeighbourhood(p, 20, 20, 2, true, s), 1);
    EXPECT_EQ(DeadPixelNeighbourhood(p, 19, 20, 2, true, s),
              0);              // the pixel itself is no candidate's neighbour at d
    plane[17 * 40 + 17] = 60;  // a diagonal neighbour at distance 3
    EXPECT_EQ(DeadPixelNeighbourhood(p, 20, 20, 3, false, s), 1);  // four direct ones only
    EXPECT_EQ(DeadPixelNeighbourhood(p, 20, 20, 3, true, s), 0);
    s.pixel_deviation = 240;  // must differ by more than this
    EXPECT_EQ(DeadPixelNeighbourhood(p, 20, 20, 2, true, s), 0);

    // Out-of-range settings take the defaults.
    DeadPixelSettings bad{0, 9, 0, 101, 0};
    DeadPixelSettings c = ClampDeadPixelSettings(bad);
    EXPECT_EQ(c.complexity, 3);
    EXPECT_EQ(c.distance, 2);
    EXPECT_EQ(c.neighbour_deviation, 10);
    EXPECT_EQ(c.pixel_deviation, 15);
}

TEST(DeadPixelCheck, StuckPixelIsListedOnExaminedPictures) {
    RawVideo v = clip("dead1.mkv", "if(eq(X,100)*eq(Y,50),250,16)");
    std::vector<VqaFrameResult> r = runDead(v);
    ASSERT_EQ(r.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        const DeadPixelRecord& d = r[size_t(n)].dead_pixels;
        EXPECT_EQ(d.frame_number, n);
        // Four pictures before it are needed; odd pictures are not examined.
        const bool examined = n >= 4 && n % 2 == 0;
        EXPECT_EQ(d.examined, examined ? 1 : 0) << n;
        if (!examined) continue;
        ASSERT_EQ(d.count, 1) << n;
        EXPECT_EQ(d.positions[0].x, 100);
        EXPECT_EQ(d.positions[0].y, 50);
    }
}

TEST(DeadPixelCheck, ListStopsAt149InRowOrder) {
    // A candidate every 16 pixels: 19 x 14 of them inside the border.
    RawVideo v = clip("dead_many.mkv", "if(eq(mod(X,16),8)*eq(mod(Y,16),8),250,16)");
    std::vector<VqaFrameResult> r = runDead(v);
    const DeadPixelRecord& d = r[6].dead_pixels;
    ASSERT_EQ(d.count, 149);
    for (int i = 1; i < d.count; ++i) {
        const auto& a = d.positions[i - 1];
        const auto& b = d.positions[i];
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << i;
    }
    EXPECT_EQ(d.positions[0].x, 8);
    EXPECT_EQ(d.positions[0].y, 8);
}

TEST(DeadPixelCheck, SingleFrameSettingExaminesEveryPictureWithoutSteadiness) {
    // A pixel that blinks: never steady, but there on every other picture.
    RawVideo v = clip("dead_blink.mkv", "if(eq(X,60)*eq(Y,40)*eq(mod(N,2),0),250,16)");
    struct Case {
        int single_frame;
        std::vector<int> counts;  // positions of pictures 4..9
    };
    const Case cases[] = {{0, {0, 0, 0, 0, 0, 0}}, {1, {1, 0, 1, 0, 1, 0}}};
    for (const Case& c : cases) {
        std::vector<VqaFrameResult> r = runDead(v, c.single_frame);
        for (int n = 4; n < 10; ++n) {
            const DeadPixelRecord& d = r[size_t(n)].dead_pixels;
            if (c.single_frame) {
                EXPECT_EQ(d.examined, 1) << n;
            }
            if (d.examined) {
                EXPECT_EQ(d.count, c.counts[size_t(n - 4)])
                    << "single " << c.single_frame << " picture " << n;
            }
        }
    }
}

// The search over a whole picture marks exactly the pixels that pass every neighbourhood test
// of their complexity, for every complexity and distance and for strict and loose deviations,
// on a picture with spikes, steps and texture where many pixels pass the first test only.
TEST(DeadPixelCheck, SearchMarksExactlyThePixelsThatPassEveryTest) {
    const RawVideo v = GeqClip("dead_search.mkv",
                               "lum='if(eq(mod(X*7+Y*13,29),0),235,if(lt(mod(X,23),3),200,"
                               "40+mod(X*Y,9)))':cb=128:cr=128",
                               0.04, "yuv420p");
    ASSERT_FALSE(v.frames.empty());
    const EnginePicture pic = v.picture(0);
    const PlaneView p{pic.planes[0], pic.pitches[0], pic.width, pic.height, 1};
    std::vector<uint8_t> map(size_t(p.width) * p.height);
    int marked = 0;
    for (int complexity = 1; complexity <= 6; ++complexity)
        for (int distance = 1; distance <= 4; ++distance)
            for (int deviation : {1, 15, 100}) {
                DeadPixelSettings s;
                s.complexity = complexity;
                s.distance = distance;
                s.pixel_deviation = deviation;
                s.neighbour_deviation = deviation == 1 ? 100 : 10;
                DetectDeadPixels(p, map.data(), p.width, s);
                int32_t extra[3];
                bool eight[3];
                const int n = DeadPixelTestsOf(complexity, extra, eight);
                for (int y = 0; y < p.height; ++y)
                    for (int x = 0; x < p.width; ++x) {
                        bool all = y >= 8 && y < p.height - 8 && x >= 8 && x < p.width - 8;
                        for (int i = 0; i < n && all; ++i)
                            all = DeadPixelNeighbourhood(p, x, y, distance + extra[i], eight[i], s);
                        marked += all;
                        ASSERT_EQ(map[size_t(y) * p.width + x] != 0, all)
                            << complexity << "/" << distance << "/" << deviation << " at " << x
                            << "," << y;
                    }
            }
    EXPECT_GT(marked, 0);
}
