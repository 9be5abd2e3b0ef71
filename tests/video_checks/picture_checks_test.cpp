// The picture checks (line errors and interlacing, gamut, test pattern and colour frames,
// blanking, DV, Digital Betacam, DCT noise) on hand-made planes where the answer is known,
// and the engine's fast code against the straightforward reference on varied pictures of
// every awkward size. Planes are exactly their size, so a read past an edge shows under
// AddressSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

#include "BlockDct.h"
#include "PictureCheckReference.h"
#include "TestPlane.h"
#include "checks/BlankingChecks.h"
#include "checks/DctNoise.h"
#include "checks/DigiBetaErrors.h"
#include "checks/DvErrors.h"
#include "checks/GamutCheck.h"
#include "checks/LineErrors.h"
#include "checks/TestPattern.h"
#include <vontrix/records.h>

namespace {

Plane flat(int w, int h, int v, int bps = 1) {
    return Plane(w, h, bps).fill([&](int, int) { return v; });
}

std::vector<int64_t> lineColumns(const Plane& y, const Plane& cb, const Plane& cr,
                                 bool interlace = true) {
    LineScanWhat what;
    what.interlace = interlace;
    what.luma_lines = true;
    std::vector<int64_t> c(48, -1);
    LineErrorColumns(MeasureLineErrors(y.view(), cb.view(), cr.view(), what), c.data());
    return c;
}

// Pictures with every kind of region the checks react to: flat areas, noise, one-line
// stripes, alternating columns, flat 8-pixel segments and bars, in random tiles.
Plane variedPicture(int w, int h, uint32_t seed, int bps = 1, int maximum = 255) {
    std::mt19937 rnd(seed);
    const int tile = 16;
    const int tw = (w + tile - 1) / tile, th = (h + tile - 1) / tile;
    std::vector<int> kind(size_t(tw) * th), level(kind.size()), other(kind.size());
    // About six tiles of the tape-damage patterns whatever the size, so that their counts
    // stay below the cap of 100.
    const uint32_t rare = uint32_t(std::max<size_t>(1, kind.size() / 6));
    const int common[] = {0, 1, 2, 5, 6};
    for (size_t i = 0; i < kind.size(); ++i) {
        kind[i] = rnd() % rare == 0 ? 3 + int(rnd() % 2) : common[rnd() % 5];
        level[i] = int(rnd() % (maximum + 1));
        other[i] = int(rnd() % (maximum + 1));
    }
    std::uniform_int_distribution<int> small(-3, 3);
    return Plane(w, h, bps).fill([&](int x, int y) {
        size_t t = size_t(y / tile) * tw + x / tile;
        int v = level[t];
        switch (kind[t]) {
            case 1:
                v = int(rnd() % (maximum + 1));
                break;  // noise
            case 2:
                v = (y % 2) ? other[t] : level[t];
                break;  // comb
            case 3:
                v = (x % 2) ? other[t] : level[t];
                break;  // alternating columns
            case 4:
                v = (x % 16 < 8) ? level[t] : other[t];
                break;  // flat segments
            case 5:
                v = level[t] + small(rnd);
                break;  // gentle noise
            case 6:
                v = (y % 9 == 4) ? other[t] : level[t];
                break;  // single lines
            default:
                break;
        }
        return std::clamp(v, 0, maximum);
    });
}

// Odd, tiny and edge-of-block sizes; 642 x 362 is a 4:2:0 size whose chroma is odd.
const int kAwkwardSizes[][2] = {{1, 1},   {7, 5},   {8, 8},   {9, 9},     {17, 17},  {18, 40},
                                {33, 33}, {45, 27}, {64, 48}, {121, 130}, {642, 362}};

}  // namespace

TEST(LineErrors, RowRulesGiveTheirKnownColumns) {
    const int W = 64, H = 40;
    const Plane grey = flat(W, H, 128);
    struct Case {
        const char* what;
        Plane y, cb, cr;
        int64_t luma, chroma, interlacing;
    };
    auto stripes = [&](int first, int last) {  // one-line stripes on rows first..last
        return Plane(W, H).fill([=](int, int y) {
            return (y >= first && y <= last && y % 2) ? 200 : (y >= first && y <= last) ? 0 : 128;
        });
    };
    // A comb of n pixels at the end of rows 20 and 22 (rows 19, 21 and 23 agree): rows 20
    // and 21 both see it.
    auto combAtEnd = [&](int n, int trailing) {
        return Plane(W, H).fill([=](int x, int y) {
            bool comb = x >= W - n - trailing && x < W - trailing;
            return ((y == 20 || y == 22) && comb) ? 200 : 128;
        });
    };
    auto lineAt = [&](int row) {
        return Plane(W, H).fill([=](int, int y) { return y == row ? 200 : 128; });
    };
    Case cases[] = {
        {"flat picture", flat(W, H, 128), flat(W, H, 128), flat(W, H, 128), 0, 0, 0},
        // A single bright line: a frame-line error over the whole row, no comb.
        {"one bright line", lineAt(20), flat(W, H, 128), flat(W, H, 128), 100, 0, 0},
        // The same line in chroma only: each plane's largest share is halved, then the sum.
        {"line in Cb", flat(W, H, 128), lineAt(20), flat(W, H, 128), 0, 25, 0},
        // Cb and Cr errors in different rows still both count.
        {"Cb and Cr lines in different rows", flat(W, H, 128), lineAt(12), lineAt(26), 0, 50, 0},
        // A comb run of four pixels at the row end is dropped; closed by one more pixel it
        // counts: 4 x 100 / 64 = 6 in each of the two rows, so the mean is 6.
        {"comb of 4 at row end", combAtEnd(4, 0), grey, grey, 0, 0, 0},
        {"comb of 4 before the last pixel", combAtEnd(4, 1), grey, grey, 0, 0, 6},
        // Stripes on rows a..b comb rows a + 1 .. b - 2 over the whole width: nine rows of
        // share 100 give the plain mean, ten the mean x 1.3.
        {"nine comb rows", stripes(11, 22), grey, grey, -1, 0, 100},
        {"ten comb rows", stripes(11, 23), grey, grey, -1, 0, 130},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto col = lineColumns(k.y, k.cb, k.cr);
        RefLineColumns ref = RefLineErrors(k.y.view(), k.cb.view(), k.cr.view(), 4, true, true);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_INTERLACING], k.interlacing);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR], k.chroma);
        if (k.luma >= 0) {
            EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR], k.luma);
        }
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_INTERLACING], ref.interlacing);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR], ref.luma_line);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR], ref.chroma_line);
    }
}

TEST(LineErrors, FieldOrderNeedsAPreviousPictureOfMoreThan120Lines) {
    // The previous picture moved down by one line: odd rows match the previous even rows.
    auto picture = [](int h, int shift) {
        return Plane(96, h).fill(
            [=](int x, int y) { return ((x / 4 + (y + shift) / 2) % 2) * 200; });
    };
    for (int h : {100, 120, 121, 122, 200}) {
        SCOPED_TRACE(h);
        Plane cur = picture(h, 0), prev = picture(h, 1);
        int64_t v = FieldOrderValue(cur.view(), prev.view());
        EXPECT_EQ(v, RefFieldOrder(cur.view(), prev.view()));
        if (h <= 120) {
            EXPECT_EQ(v, 0);
        }
    }
    Plane a = picture(200, 0);
    EXPECT_EQ(FieldOrderValue(a.view(), a.view()), 0);  // identical pictures: no distance
    EXPECT_EQ(FieldOrderValue(a.view(), PlaneView{}), 0);
    EXPECT_EQ(FieldOrderValue(a.view(), picture(201, 0).view()), 0);  // other size
    // A previous picture one line further down or up gives the two limits.
    EXPECT_EQ(FieldOrderValue(a.view(), picture(200, 1).view()), -50);
    EXPECT_EQ(FieldOrderValue(a.view(), picture(200, -1).view()), 50);
}

TEST(Gamut, LimitsAreInclusiveAtEveryDepth) {
    struct Case {
        int depth;
        int plane;  // the plane that carries the sample under test (0 Y .. 3 B)
        int sample;
        int64_t expected;
    };
    const Case cases[] = {
        {8, 0, 5, 0},     {8, 0, 4, 100},   {8, 0, 246, 0},   {8, 0, 247, 100},   {8, 1, 4, 100},
        {8, 3, 250, 100}, {10, 0, 20, 0},   {10, 0, 19, 100}, {10, 2, 984, 0},    {10, 2, 985, 100},
        {12, 0, 80, 0},   {12, 3, 79, 100}, {12, 1, 3936, 0}, {12, 1, 3937, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.depth << " bits, plane " << k.plane << " = " << k.sample);
        const int bps = k.depth > 8 ? 2 : 1, mid = 100 << (k.depth - 8);
        std::vector<Plane> p;
        for (int i = 0; i < 4; ++i) p.push_back(flat(12, 10, i == k.plane ? k.sample : mid, bps));
        const PlaneView v[4] = {p[0].view(), p[1].view(), p[2].view(), p[3].view()};
        EXPECT_EQ(GamutErrorColumn(MeasureGamut(v, GamutLimitsOf(k.depth))), k.expected);
        EXPECT_EQ(RefGamutError(v, k.depth), k.expected);
    }
    // A 9 x 9 picture has one visited pixel (4, 4); 8 rows visit nothing.
    for (auto [w, h, x, y, expected] : {std::array{9, 9, 4, 4, 100}, std::array{9, 9, 3, 4, 0},
                                        std::array{9, 8, 4, 4, 0}, std::array{8, 9, 4, 4, 0}}) {
        Plane y0 = Plane(w, h).fill([=](int px, int py) { return px == x && py == y ? 2 : 100; });
        Plane o = flat(w, h, 100);
        const PlaneView v[4] = {y0.view(), o.view(), o.view(), o.view()};
        EXPECT_EQ(GamutErrorColumn(MeasureGamut(v, GamutLimitsOf(8))), expected) << w << "x" << h;
    }
}

TEST(Blanking, RulesFromBothEdgesWithAGapOfTwo) {
    struct Case {
        const char* what;
        int w, h;
        std::function<bool(int, int)> dark;
        int64_t top, bottom, left, right, letter, pillar;
    };
    const Case cases[] = {
        {"letter box 140 rows", 1920, 1080, [](int, int y) { return y < 140 || y >= 940; }, 140,
         140, 0, 0, 12, 0},
        {"pillar box 240 columns", 1920, 1080, [](int x, int) { return x < 240 || x >= 1680; }, 0,
         0, 240, 240, 0, 12},
        {"bars on the left only", 1920, 1080, [](int x, int) { return x < 240; }, 0, 0, 240, 0, 0,
         0},
        // One black row, two grey rows, five black rows: the count goes on after the gap.
        {"gap of two rows", 64, 40, [](int, int y) { return y == 0 || (y >= 3 && y <= 7); }, 6, 0,
         0, 0, 0, 0},
        // A third grey row ends it.
        {"gap of three rows", 64, 40, [](int, int y) { return y == 0 || (y >= 4 && y <= 8); }, 1, 0,
         0, 0, 0, 0},
        {"all black", 64, 40, [](int, int) { return true; }, 20, 20, 32, 32, 50, 50},
        // Exactly round(0.95 x 100) = 95 dark pixels in a row is not black; 96 is.
        {"95 of 100 dark", 100, 40, [](int x, int y) { return y == 0 && x < 95; }, 0, 0, 0, 0, 0,
         0},
        {"96 of 100 dark", 100, 40, [](int x, int y) { return y == 0 && x < 96; }, 1, 0, 0, 0, 0,
         0},
        {"one pixel", 1, 1, [](int, int) { return true; }, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Plane y = Plane(k.w, k.h).fill([&](int x, int yy) { return k.dark(x, yy) ? 2 : 120; });
        BlankingCounts c = MeasureBlanking(y.view(), 5);
        std::vector<int64_t> col(48, -1);
        BlankingColumns(c, k.w, k.h, col.data());
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_BLANKING_TOP], k.top);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_BLANKING_BOT], k.bottom);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_BLANKING_LEFT], k.left);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_BLANKING_RIGHT], k.right);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_LETTER_BOX], k.letter);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_PILLAR_BOX], k.pillar);
        RefBlanking ref = RefBlankingCounts(y.view(), 5);
        EXPECT_EQ(c.top, ref.top);
        EXPECT_EQ(c.left, ref.left);
        EXPECT_EQ(c.right, ref.right);
    }
}

TEST(TapeFormats, DvAndDigitalBetacamPatterns) {
    // A flat segment at columns 16..23 that stands out from both sides on rows 0..n-1.
    auto dvSegment = [](int w, int rows) {
        return Plane(w, 40).fill(
            [=](int x, int y) { return (y < rows && x >= 16 && x < 24) ? 200 : 128; });
    };
    struct DvCase {
        int width, rows;
        int64_t expected;
    };
    // Examined rows are the even ones: 8 picture rows hold 4 of them.
    for (DvCase k : {DvCase{64, 8, 1}, DvCase{64, 6, 0}, DvCase{64, 16, 2}, DvCase{16, 16, 0}}) {
        Plane p = dvSegment(k.width, k.rows);
        EXPECT_EQ(MeasureDvArtifacts(p.view()), k.expected) << k.width << " wide, " << k.rows;
        EXPECT_EQ(RefDvArtifacts(p.view()), k.expected);
    }
    // Alternating columns 50/200 on one row of 28 pixels: two positions, one confirmed pair:
    // (1 + 1 + 8 + 16) / 8 = 3.
    Plane alt = Plane(28, 1).fill([](int x, int) { return x % 2 ? 200 : 50; });
    EXPECT_EQ(MeasureDigiBetaErrors(alt.view()), 3);
    Plane wide = Plane(256, 64).fill([](int x, int) { return x % 2 ? 200 : 50; });
    EXPECT_EQ(MeasureDigiBetaErrors(wide.view()), 100);
    EXPECT_EQ(MeasureDigiBetaErrors(flat(256, 64, 90).view()), 0);
}

TEST(DctNoise, HighFrequencyAndEdgeShares) {
    // Values written straight into a DCT picture: the share is of tested coefficients.
    auto dct = [](int w, int h, int highValue, int edgeValue) {
        return Plane(w, h).fill([=](int x, int y) {
            int u = x % 8, v = y % 8;
            if (v == 0 && u >= 4) return edgeValue;
            return u + v >= 7 ? highValue : 0;  // the high zig-zag indices lie past the diagonal
        });
    };
    struct Case {
        int w, h, high, edge;
        int64_t noise, reserved6;
    };
    const Case cases[] = {{64, 64, 0, 0, 0, 0},    {64, 64, 5, 0, 100, 0}, {64, 64, 4, 0, 0, 0},
                          {64, 64, 0, 16, 0, 100}, {64, 64, 0, 15, 0, 0},  {64, 32, 5, 16, 0, 0},
                          {32, 64, 5, 16, 0, 0}};
    for (const Case& k : cases) {
        Plane d = dct(k.w, k.h, k.high, k.edge);
        std::vector<int64_t> col(48, -1);
        DctNoiseColumns(MeasureDctNoise(d.view()), col.data());
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_NOISE], k.noise) << k.w << "x" << k.h << " " << k.high;
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_RESERVED_6], k.reserved6) << k.edge;
        RefNoise ref = RefDctNoise(d.view());
        EXPECT_EQ(ref.noise, k.noise);
        EXPECT_EQ(ref.reserved6, k.reserved6);
    }
}

namespace {

// Every measure of one picture through the engine's code, and through the reference when
// `reference` is set.
void measureAll(int w, int h, uint32_t seed, bool reference) {
    static const DctTables tables;
    Plane y = variedPicture(w, h, seed), cb = variedPicture(w, h, seed + 10),
          cr = variedPicture(w, h, seed + 20);
    auto col = lineColumns(y, cb, cr);
    auto progressive = lineColumns(y, cb, cr, false);
    EXPECT_EQ(progressive[VONTRIX_VIDEO_CHECK_INTERLACING], 0);
    const int64_t order = FieldOrderValue(y.view(), cb.view());
    BlankingCounts blanking[2] = {MeasureBlanking(y.view(), 5), MeasureBlanking(y.view(), 100)};
    const int64_t dv = MeasureDvArtifacts(y.view()), beta = MeasureDigiBetaErrors(y.view());
    std::vector<uint8_t> fast(size_t(w) * h);
    PerformDct(tables, y.view(), fast.data(), w);
    const PlaneView dctView{fast.data(), w, w, h, 1};
    std::vector<int64_t> noise(48, -1);
    DctNoiseColumns(MeasureDctNoise(dctView), noise.data());
    if (reference) {
        RefLineColumns ref = RefLineErrors(y.view(), cb.view(), cr.view(), 4, true, true);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_INTERLACING], ref.interlacing);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR], ref.luma_line);
        EXPECT_EQ(col[VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR], ref.chroma_line);
        EXPECT_EQ(progressive[VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR],
                  RefLineErrors(y.view(), cb.view(), cr.view(), 4, false, true).luma_line);
        EXPECT_EQ(order, RefFieldOrder(y.view(), cb.view()));
        for (int k = 0; k < 2; ++k) {
            RefBlanking rb = RefBlankingCounts(y.view(), k ? 100 : 5);
            EXPECT_EQ(blanking[k].top, rb.top);
            EXPECT_EQ(blanking[k].bottom, rb.bottom);
            EXPECT_EQ(blanking[k].left, rb.left);
            EXPECT_EQ(blanking[k].right, rb.right);
        }
        EXPECT_EQ(dv, RefDvArtifacts(y.view()));
        EXPECT_EQ(beta, RefDigiBetaErrors(y.view()));
        EXPECT_TRUE(fast == RefDctPicture(y.view())) << "block DCT differs";
        RefNoise rn = RefDctNoise(dctView);
        EXPECT_EQ(noise[VONTRIX_VIDEO_CHECK_NOISE], rn.noise);
        EXPECT_EQ(noise[VONTRIX_VIDEO_CHECK_RESERVED_6], rn.reserved6);
    }
    for (int depth : {8, 10, 12}) {
        const int bps = depth > 8 ? 2 : 1, maximum = (1 << depth) - 1;
        std::vector<Plane> p;
        for (uint32_t k = 0; k < 4; ++k)
            p.push_back(variedPicture(w, h, seed * 7 + k, bps, maximum));
        const PlaneView v[4] = {p[0].view(), p[1].view(), p[2].view(), p[3].view()};
        const int64_t gamut = GamutErrorColumn(MeasureGamut(v, GamutLimitsOf(depth)));
        PatternHistograms hist;
        MeasurePatternHistograms(v, depth, 4, hist);
        std::vector<int64_t> pc(48, -1);
        TestPatternColumns(hist, pc.data());
        if (!reference) continue;
        EXPECT_EQ(gamut, RefGamutError(v, depth)) << depth;
        RefPatternColumns rp = RefTestPattern(v, depth, 4);
        EXPECT_EQ(pc[VONTRIX_VIDEO_CHECK_TEST_PATTERN], rp.test_pattern) << depth;
        EXPECT_EQ(pc[VONTRIX_VIDEO_CHECK_COLOR_FRAMES], rp.color_frames) << depth;
    }
}

}  // namespace

TEST(FastAndReference, AgreeOnVariedPicturesOfAwkwardSizes) {
    for (auto [w, h] : kAwkwardSizes)
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " seed " << seed);
            measureAll(w, h, seed, true);
        }
}

// Broadcast sizes with odd edges, at every depth: nothing is read outside a plane (which
// AddressSanitizer reports); the values are the reference's at the smaller sizes above.
TEST(FastAndReference, LargePicturesStayInsideTheirPlanes) {
    for (auto [w, h] : {std::array{1366, 768}, std::array{1918, 1078}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        measureAll(w, h, 3, false);
    }
}
