// The measures of the level, freeze, blocking/blurring and quality steps, the block DCT and
// the buffer layouts, on small hand-made planes where the right answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BlockDct.h"
#include "TestPlane.h"
#include "VqaBuffer.h"
#include "checks/BlockingBlurring.h"
#include "checks/FreezeCheck.h"
#include "checks/LevelChecks.h"
#include "checks/VideoQuality.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Builds small pictures from a function of the position, runs one engine step on them and compares
// the result with numbers worked out by hand. The level, freeze and blocking steps work in two
// stages, a measure that yields sums and a conversion that writes columns, and the tests drive
// both in that order. Columns start at -1 and output buffers at a filler byte, so a value that was
// not written, or a write past the end, becomes visible. The DCT tests compare with the transform
// computed directly in double precision, and the buffer tests check sizes and pitches. The tests
// share no state.
LevelParams params8() { return MakeLevelParams(8, 966, 55, 474, 4); }

// Measures the three planes and turns the sums into columns. The preset of -1 tells a column left
// unwritten from one that was set to 0.
std::vector<int64_t> levelColumns(const Plane& y, const Plane& cb, const Plane& cr,
                                  const LevelParams& p) {
    std::vector<int64_t> c(48, -1);
    LevelColumns(MeasureLevels(y.view(), cb.view(), cr.view(), p), p, c.data());
    return c;
}

}  // namespace

TEST(LevelChecks, ConstantPicturesGiveTheirKnownColumns) {
    struct Case {
        int luma;
        int64_t blackness, brightness, lowest, highest, contrast;
    };
    // Lowest and highest are on a 10-bit scale whatever the depth of the picture: luma 16 gives 16
    // * 4 = 64 and 235 gives 940. A constant picture has no contrast.
    const Case cases[] = {
        {16, 70, 7, 64, 64, 0},  // root mean square 16: table value 97
        {0, 100, 0, 0, 0, 0},       {1, 100, 0, 4, 4, 0},
        {33, 0, 15, 132, 132, 0},    // root mean square 33 and more: no blackness
        {235, 0, 100, 940, 940, 0},  // brightness clamps at 100
    };
    for (const Case& k : cases) {
        Plane y = Plane(64, 32).fill([&](int, int) { return k.luma; });
        // Neutral chroma, so columns 21 and 22 have to stay 0 for each luma value.
        Plane c = Plane(64, 32).fill([](int, int) { return 128; });
        auto col = levelColumns(y, c, c, params8());
        SCOPED_TRACE(k.luma);
        EXPECT_EQ(col[7], k.blackness);
        EXPECT_EQ(col[25], k.brightness);
        EXPECT_EQ(col[19], k.lowest);
        EXPECT_EQ(col[20], k.highest);
        EXPECT_EQ(col[26], k.contrast);
        EXPECT_EQ(col[21], 0);
        EXPECT_EQ(col[22], 0);
    }
}

TEST(LevelChecks, PicturesWithoutAnalysedRowsGiveBlacknessAndNoPercentages) {
    // 8 rows with a line offset of 4 leave nothing to analyse.
    Plane y = Plane(32, 8).fill([](int, int) { return 200; });
    // Chroma 250 would count as a violation if a row were analysed, and luma 200 would show in
    // columns 19 and 20. The zeros therefore prove that the 4 rows at the top and the 4 at the
    // bottom are really left out, and that the percentages cope with a pixel count of 0.
    Plane c = Plane(32, 8).fill([](int, int) { return 250; });
    auto col = levelColumns(y, c, c, params8());
    EXPECT_EQ(col[7], 100);
    for (int id : {19, 20, 21, 22, 23, 24, 25, 26}) EXPECT_EQ(col[id], 0) << id;
}

TEST(LevelChecks, ThresholdsAreExclusiveAndRoundAsDocumented) {
    // 10-bit settings 966, 55, 474 at 10 bits.
    LevelParams p = MakeLevelParams(10, 966, 55, 474, 4);
    struct Case {
        int luma, cb, cr;
        int id;
        int64_t expected;  // with every sample of the analysed rows alike
    };
    // Column 24 counts luma above 966, column 23 luma below 55 and column 22 chroma more than 474
    // away from 512. So 37 and 987, both 475 away, violate the limit, while 38 and 986, both 474
    // away, do not.
    const Case cases[] = {
        {967, 512, 512, 24, 100}, {966, 512, 512, 24, 0},  {54, 512, 512, 23, 100},
        {55, 512, 512, 23, 0},    {500, 37, 512, 22, 100}, {500, 987, 512, 22, 100},
        {500, 38, 986, 22, 0},  // exactly C away is no violation
    };
    for (const Case& k : cases) {
        Plane y = Plane(16, 12, 2).fill([&](int, int) { return k.luma; });
        Plane cb = Plane(16, 12, 2).fill([&](int, int) { return k.cb; });
        Plane cr = Plane(16, 12, 2).fill([&](int, int) { return k.cr; });
        EXPECT_EQ(levelColumns(y, cb, cr, p)[k.id], k.expected)
            << k.luma << "/" << k.cb << "/" << k.cr;
    }
    // One violation in three pixels: 33 for both; two in three: 66 truncated, 67 rounded.
    for (int bad : {1, 2}) {
        // Nine rows less the offset of 4 at each end leave a single row of three pixels, so every
        // pixel is a third of the picture.
        Plane y = Plane(3, 9).fill([&](int x, int) { return x < bad ? 10 : 100; });
        Plane cb = Plane(3, 9).fill([&](int x, int) { return x < bad ? 250 : 128; });
        // The same plane serves as Cb and Cr. One bad pixel still gives 33 and not 66, so a pixel
        // that is off in both planes does not count twice.
        auto col = levelColumns(y, cb, cb, params8());
        EXPECT_EQ(col[22], bad == 1 ? 33 : 66);
        EXPECT_EQ(col[23], bad == 1 ? 33 : 67);
    }
}

TEST(LevelChecks, TwelveBitScalesThroughTheLevelCount) {
    LevelParams p = MakeLevelParams(12, 966, 55, 474, 2);
    EXPECT_EQ(p.full_scale, 4095);
    EXPECT_EQ(p.chroma_zero, 2047);
    EXPECT_EQ(p.headroom, 3864);
    EXPECT_EQ(p.line_offset, 4);  // a smaller offset counts as 4
    Plane y = Plane(8, 16, 2).fill([](int, int) { return 4095; });
    Plane c = Plane(8, 16, 2).fill([](int, int) { return 2047; });
    // A quarter of 4095 is 1023.75, which comes out as 1024, one more than the largest 10-bit
    // code.
    EXPECT_EQ(levelColumns(y, c, c, p)[20], 1024);
}

TEST(FreezeCheck, DifferencesGiveFreezeAndTemporalComplexity) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        int (*diff)(int x, int y);
        int64_t freeze, complexity;
    };
    // Of the 12 rows, rows 4 to 7 are analysed, 64 samples in all. Differences of +40 and -40
    // cancel to a sum of 0, which counts as frozen, yet their mean size of 40 against the 150 that
    // stands for 100 gives 26.7, cut to 26. The sample at (0, 4) is the first one analysed; its 41
    // barely moves the mean, so the complexity stays 26 while the freeze is gone.
    const Case cases[] = {
        {"identical", [](int, int) { return 0; }, 100, 0},
        {"uniform +1", [](int, int) { return 1; }, 0, 0},
        {"+40/-40 in equal numbers", [](int x, int) { return x % 2 ? 40 : -40; }, 100, 26},
        {"one difference of 41 switches to the absolute sum",
         [](int x, int y) { return x == 0 && y == 4 ? 41
                                   : x % 2          ? 40
                                                    : -40; }, 0, 26},
        {"mean absolute difference 150", [](int, int) { return 150; }, 0, 100},
    };
    for (const Case& k : cases) {
        Plane prev = Plane(16, 12).fill([](int, int) { return 100; });
        Plane cur = Plane(16, 12).fill([&](int x, int y) { return 100 + k.diff(x, y); });
        std::vector<int64_t> col(48, -1);
        FreezeColumns(MeasureFreeze(cur.view(), prev.view(), 4), col.data());
        EXPECT_EQ(col[8], k.freeze) << k.what;
        EXPECT_EQ(col[29], k.complexity) << k.what;
    }
}

namespace {

// Runs the blocking and blurring step with maps one byte longer than needed. The extra byte keeps
// its 0xEE unless the step writes past the end, and it gives the vectors an element even where a
// picture has no blocks at all. The chroma and blur maps take their size from the luma plane in
// blocks of 16, whatever the size of the chroma planes.
std::vector<int64_t> blockingColumns(const Plane& y, const Plane& cb, const Plane& cr) {
    std::vector<uint8_t> luma(size_t(BlockMapWidth(y.w, 8)) * BlockMapHeight(y.h, 8) + 1, 0xEE);
    size_t chromaSize = size_t(BlockMapWidth(y.w, 16)) * BlockMapHeight(y.h, 16);
    std::vector<uint8_t> mcb(chromaSize + 1, 0xEE), mcr(chromaSize + 1, 0xEE),
        blur(chromaSize + 1, 0xEE);
    BlockMaps maps{
        luma.data(),           mcb.data(), mcr.data(), blur.data(), BlockMapWidth(y.w, 8),
        BlockMapWidth(y.w, 16)};
    BlockingSums s =
        MeasureBlockingBlurring(y.view(), cb.view(), cr.view(), BlockingParams{}, maps);
    // The byte after each map is never touched.
    EXPECT_EQ(luma.back(), 0xEE);
    EXPECT_EQ(blur.back(), 0xEE);
    int64_t mapSum = 0;
    // Leaves the guard byte out. The bytes of the map must add up to the luma sum, so the map and
    // the total cannot drift apart.
    for (size_t i = 0; i + 1 < luma.size(); ++i) mapSum += luma[i];
    EXPECT_EQ(mapSum, s.luma);
    std::vector<int64_t> col(48, -1);
    BlockingBlurringColumns(s, y.w, y.h, col.data());
    return col;
}

}  // namespace

TEST(BlockingBlurring, FlatBlocksWithSharpStepsGiveExactlyTheLumaWeight) {
    // Full HD, flat 8 x 8 blocks alternating by 5: every examined boundary is an edge.
    Plane y = Plane(1920, 1080).fill([](int x, int) { return (x / 8) % 2 ? 105 : 100; });
    Plane c = Plane(1920, 1080).fill([](int, int) { return 128; });
    auto col = blockingColumns(y, c, c);
    EXPECT_EQ(col[9], 300);
    EXPECT_EQ(col[10], 0);
}

TEST(BlockingBlurring, EdgeRules) {
    struct Case {
        const char* what;
        int (*luma)(int x);
        bool block, blur;
    };
    // In the third case the pixels before boundary 7|8 run 102, 100 and then jump to 110: the step
    // of 10 is large enough, but the difference of 2 right next to it cancels the edge. In the
    // first ramp the values climb from 100 at r = 12 to 103 at r = 15 and on to 107 at r = 3 of
    // the next 16 pixels, so the boundary lies in the middle of the slope.
    const Case cases[] = {
        {"flat", [](int) { return 100; }, false, false},
        {"step of 4 is no edge", [](int x) { return (x / 8) % 2 ? 104 : 100; }, false, false},
        {"neighbour difference of 2 cancels the edge",
         [](int x) { return x % 8 == 6    ? 102
                            : (x / 8) % 2 ? 110
                                          : 100; }, false, false},
        {"ramp of 1 per pixel over 8 is a blurred edge",
         [](int x) {
             int r = x % 16;
             return r >= 12 ? 100 + (r - 12) : r < 4 ? 104 + r : 100;
         },
         false, true},
        {"the same ramp with a boundary step of 3 is not",
         [](int x) {
             int r = x % 16;
             return r >= 12 ? 100 + (r - 12) : r < 4 ? 107 + r : 100;
         },
         false, false},
    };
    for (const Case& k : cases) {
        Plane y = Plane(160, 40).fill([&](int x, int) { return k.luma(x); });
        Plane c = Plane(160, 40).fill([](int, int) { return 128; });
        auto col = blockingColumns(y, c, c);
        EXPECT_EQ(col[9] > 0, k.block) << k.what << " " << col[9];
        EXPECT_EQ(col[10] > 0, k.blur) << k.what << " " << col[10];
    }
}

TEST(BlockingBlurring, SmallAndOddSizedPicturesStayInsideTheirPlanes) {
    // Sizes that are not multiples of 8 or 16, and pictures smaller than the margins.
    const int sizes[][2] = {{71, 200}, {200, 9}, {1, 1}, {8, 8}, {101, 37}, {1925, 1085}};
    for (auto& s : sizes) {
        Plane y = Plane(s[0], s[1]).fill([](int x, int yy) { return (x * 7 + yy * 13) % 256; });
        auto col = blockingColumns(y, y, y);
        // Pictures at most 71 wide or 9 high have nothing to examine and must give 0. For the two
        // larger sizes only the guard bytes, the map sum and the memory accesses are tested, as
        // their values depend on the pattern.
        if (s[0] <= 71 || s[1] <= 9) {
            EXPECT_EQ(col[9], 0) << s[0] << "x" << s[1];
            EXPECT_EQ(col[10], 0) << s[0] << "x" << s[1];
        }
    }
}

TEST(VideoQuality, ScoreFromBlockinessAndBlurriness) {
    struct Case {
        int64_t k, u;
        bool h264;
        int64_t score;
    };
    // The score stays at 1 even for a blockiness of 480. A blurriness of 50 costs 13 points
    // normally but 68 with the h264 flag.
    const Case cases[] = {
        {0, 0, false, 100}, {40, 10, false, 52}, {0, 50, false, 87},
        {0, 50, true, 32},  {480, 0, false, 1},  {10, 0, false, 85},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureQualityScore(c.k, c.u, c.h264), c.score) << c.k << "/" << c.u;
}

TEST(BlockDct, DcValuesAndCoefficientMagnitudes) {
    DctTables t;
    for (int v : {0, 16, 255}) {
        uint8_t block[8][8];
        for (auto& r : block)
            for (auto& s : r) s = uint8_t(v);
        // BlockDc takes a pointer for each line, so the lines of a block need not be adjacent in
        // memory.
        const uint8_t* rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = block[r];
        EXPECT_EQ(BlockDc(t, rows), v);
    }
    // Magnitudes above 255 keep their low 8 bits (300 is stored as 44). A block whose left
    // half is 255 and right half 0 has AC magnitudes well above 255.
    Plane p = Plane(8, 8).fill([](int x, int) { return x < 4 ? 255 : 0; });
    uint8_t out[64];
    PerformDct(t, p.view(), out, 8);
    const double pi = 3.14159265358979323846;
    // Scale factors of the orthonormal DCT: the square root of 1/8 for index 0 and 1/2 for the
    // others.
    auto c = [](int u) { return u == 0 ? std::sqrt(0.125) : 0.5; };
    bool sawLarge = false;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += (x < 4 ? 255 : 0) * std::cos(u * pi / 8 * (x + 0.5)) * c(u) *
                         std::cos(v * pi / 8 * (y + 0.5)) * c(v);
            // Rounds to the nearest integer, with an exact half going down. For u = 1, v = 0 the
            // sum is about 924.25, so the coefficient is 924 and the stored byte 924 - 3 * 256 =
            // 156.
            int coef = int(std::floor(s + 0.499999));
            // The DC coefficient is 8 times the mean and is stored as the mean: 1020 / 8 gives 127
            // here, cut from 127.5.
            if (u == 0 && v == 0) coef /= 8;
            if (std::abs(coef) > 255) sawLarge = true;
            EXPECT_EQ(out[v * 8 + u], std::abs(coef) & 0xff) << u << "," << v;
        }
    EXPECT_TRUE(sawLarge);
    EXPECT_EQ(300 & 0xff, 44);
}

TEST(BlockDct, FieldDcPicturesCoverWholeBandsOnly) {
    // Line l has value l mod 256, so each DC reveals which lines its block was made of.
    for (int height : {1080, 576}) {
        Plane p = Plane(16, height).fill([](int, int y) { return y % 200; });
        DctTables t;
        int rows = height / 8;
        // Two blocks per row and two rows more than the picture has, so that a write below the
        // last band hits the 0xAB filler.
        std::vector<uint8_t> dc(size_t(2) * (rows + 2), 0xAB);
        PerformDcOnly(t, p.view(), 2, dc.data(), 2);
        int bands = height / 16;
        // Second field of band 0: lines 1, 3, ..., 15, mean 8.
        EXPECT_EQ(dc[0], 8);
        EXPECT_EQ(dc[2], 8);  // stored twice
        // The last band is stored twice as well; for 1080 lines these are rows 132 and 133.
        EXPECT_EQ(dc[size_t(2) * (2 * bands - 1)], dc[size_t(2) * (2 * bands - 2)]);
        if (height == 1080) {
            EXPECT_EQ(bands, 67);
            EXPECT_EQ(dc[size_t(2) * 134], 0xAB);  // lines 1072-1079 form no band
        }
    }
    // Planes that are not multiples of 8: only whole blocks.
    Plane odd = Plane(13, 11).fill([](int, int) { return 50; });
    DctTables t;
    // Columns 8 to 12 form no whole block, so the second entry of the row must keep its filler.
    std::vector<uint8_t> dc(4, 0xAB);
    PerformDcOnly(t, odd.view(), 0, dc.data(), 2);
    EXPECT_EQ(dc[0], 50);
    EXPECT_EQ(dc[1], 0xAB);
    // The full DCT of a partial block writes only inside the plane.
    std::vector<uint8_t> out(size_t(13) * 11 + 1, 0xCD);
    PerformDct(t, odd.view(), out.data(), 13);
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out.back(), 0xCD);
}

TEST(VqaBuffers, LayoutsGiveTheirSizesAndPitches) {
    struct Case {
        int layout, w, h, bps;
        int64_t size;
        int pitch0, pitch1, chromaW, chromaH;
    };
    // Chroma sizes are cut and not rounded up: a width of 1279 gives 639. For 720 x 576 in 4:2:2
    // with 2 bytes, luma takes 829440 bytes and each chroma plane 414720, together 1658880. The
    // packed layout keeps its four components in one plane, 10 * 4 = 40 bytes per line, so its
    // second pitch is 0.
    const Case cases[] = {
        {VQA_LAYOUT_YUV420, 1920, 1080, 1, 3110400, 1920, 960, 960, 540},
        {VQA_LAYOUT_YUV422, 720, 576, 2, 1658880, 1440, 720, 360, 576},
        {VQA_LAYOUT_YUV420, 1279, 720, 1, 1279 * 720 + 2 * 639 * 360, 1279, 639, 639, 360},
        {VQA_LAYOUT_YRGB, 16, 4, 2, 16 * 4 * 2 * 4, 32, 32, 16, 4},
        {VQA_LAYOUT_PACKED4, 10, 2, 1, 80, 40, 0, 10, 2},
    };
    for (const Case& c : cases) {
        VqaBuffer b;
        b.layout = c.layout;
        b.flags = VQA_BUFFER_HOST;
        b.geo.width = c.w;
        b.geo.height = c.h;
        b.geo.bytes_per_sample = c.bps;
        EXPECT_EQ(MakeVqaBuffer(b, false), c.size) << c.layout;
        EXPECT_EQ(b.pitches[0], c.pitch0);
        EXPECT_EQ(b.pitches[1], c.pitch1);
        EXPECT_EQ(b.geo.chroma_width, c.chromaW);
        EXPECT_EQ(b.geo.chroma_height, c.chromaH);
        // The host memory starts on a 4096-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.host) % 4096, 0u);
    }
    VqaBuffer unknown;
    unknown.layout = 9;
    unknown.flags = VQA_BUFFER_HOST;
    // A layout that is not known returns -1 and clears the flags set beforehand, so the buffer
    // does not pass for an existing one.
    EXPECT_EQ(MakeVqaBuffer(unknown, false), -1);
    EXPECT_EQ(unknown.flags, 0u);
    EXPECT_FALSE(unknown.exists());
    // The 10-bit format maps to the same layout as 8-bit 4:2:2 would; the depth is carried by
    // bytes_per_sample. Formats without a layout give 0.
    EXPECT_EQ(VqaLayoutOfPixelFormat(AV_PIX_FMT_YUV422P10LE), VQA_LAYOUT_YUV422);
    EXPECT_EQ(VqaLayoutOfPixelFormat(AV_PIX_FMT_RGB24), 0);
}
