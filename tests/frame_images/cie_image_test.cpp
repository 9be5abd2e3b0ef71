// CIE chromaticity images: the diagram drawn from the colour matching functions, the marking
// styles over it, a frame's own map, and the 10-bit waveform's clamp of out-of-range codes.
#include <vontrix/records.h>

#include "CieImage.h"
#include "Waveform.h"
#include "test_pictures.h"

#include <cmath>

using namespace vontrix::worker;

namespace {

size_t cellOf(double x, double y) {
    return size_t(CieRow(y)) * kCieImageWidth + size_t(CieColumn(x));
}

// The map's busiest cell as a chromaticity.
std::pair<double, double> peakOf(const std::vector<uint8_t>& map) {
    const size_t i = size_t(std::max_element(map.begin(), map.end()) - map.begin());
    return {double(i % kCieImageWidth) / 1000.0,
            double(kCieImageHeight - 1 - int(i / kCieImageWidth)) / 1000.0};
}

}  // namespace

TEST(CieDiagram, SpectralLocusFollowsTheCie1931Observer) {
    // Published chromaticities of the CIE 1931 2-degree observer.
    struct {
        double nm, x, y;
    } points[] = {{380, 0.1741, 0.0050}, {420, 0.1714, 0.0051}, {450, 0.1566, 0.0177},
                  {500, 0.0082, 0.5384}, {520, 0.0743, 0.8338}, {560, 0.3731, 0.6245},
                  {600, 0.6270, 0.3725}, {650, 0.7260, 0.2740}, {700, 0.7347, 0.2653}};
    for (const auto& p : points) {
        double x, y;
        SpectralChromaticity(p.nm, &x, &y);
        EXPECT_NEAR(x, p.x, 0.015) << p.nm;
        EXPECT_NEAR(y, p.y, 0.015) << p.nm;
    }
}

TEST(CieDiagram, InsideIsColouredDimOutsideBlackLinesBright) {
    const CiePlanes& d = CieDiagram();
    ASSERT_EQ(d.y.size(), size_t(kCieImageWidth) * kCieImageHeight);
    // D65 white: inside, nearly neutral, dim enough for the marking style.
    const size_t white = cellOf(0.3127, 0.3290);
    EXPECT_GT(d.y[white], 100);
    EXPECT_LE(d.y[white], 179);
    EXPECT_NEAR(d.u[white], 128, 12);
    EXPECT_NEAR(d.v[white], 128, 12);
    // Greens up the tongue are green: Cb and Cr below neutral.
    const size_t green = cellOf(0.21, 0.65);
    EXPECT_LT(d.u[green], 118);
    EXPECT_LT(d.v[green], 118);
    // Outside the locus: black.
    for (auto [x, y] : {std::pair{0.75, 0.75}, {0.03, 0.15}, {0.55, 0.12}})
        EXPECT_EQ(d.y[cellOf(x, y)], 0) << x << "," << y;
    // The gamut triangles' corners and the middle of the BT.709 red-green side are drawn
    // bright.
    for (auto [x, y] : {std::pair{0.64, 0.33},
                        {0.3, 0.6},
                        {0.15, 0.06},
                        {0.708, 0.292},
                        {0.170, 0.797},
                        {0.68, 0.32},
                        {0.265, 0.69},
                        {0.47, 0.465}})
        EXPECT_GE(d.y[cellOf(x, y)], 180) << x << "," << y;
}

TEST(CieImage, MarkingStylesOverTheDiagram) {
    std::vector<uint8_t> map(size_t(kCieImageWidth) * kCieImageHeight, 0);
    const size_t marked = cellOf(0.33, 0.42), quiet = cellOf(0.32, 0.45), line = cellOf(0.64, 0.33);
    map[marked] = 60;
    map[line] = 90;
    const CiePlanes& d = CieDiagram();
    struct Case {
        const char* what;
        uint32_t mode;
        bool stream;
        int marked_y, quiet_y, line_y;  // -1: as the diagram
        bool marked_colour;             // marked cell keeps the diagram's chroma
    } cases[] = {
        {"plain frame", 0, false, 60, -1, 90, true},
        {"plain stream", 0, true, 0, -1, 0, false},
        {"marking frame", VONTRIX_STORE_CIE_MARKING, false, 120, 0, -1, true},
        {"marking stream", VONTRIX_STORE_CIE_MARKING, true, 125, 0, -1, true},
        {"marking on black", VONTRIX_STORE_CIE_MARKING_BLACK, true, 125, 0, 125, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CiePlanes out = RenderCieImage(map, c.mode, c.stream);
        EXPECT_EQ(out.y[marked], c.marked_y);
        EXPECT_EQ(out.y[quiet], c.quiet_y < 0 ? d.y[quiet] : c.quiet_y);
        EXPECT_EQ(out.y[line], c.line_y < 0 ? d.y[line] : c.line_y);
        EXPECT_EQ(out.u[marked], c.marked_colour ? d.u[marked] : 128);
    }
}

TEST(CieImage, AFramesMapLandsOnItsColoursChromaticity) {
    struct Case {
        const char* what;
        unsigned y, cb, cr;
        AVColorSpace space;
        double x, yy;
    } cases[] = {
        // BT.709 studio-range codes of pure red, of mid grey, and BT.2020 green.
        {"709 red", 63, 102, 240, AVCOL_SPC_BT709, 0.640, 0.330},
        {"grey", 126, 128, 128, AVCOL_SPC_BT709, 0.3127, 0.3290},
        {"2020 green", 165, 47, 25, AVCOL_SPC_BT2020_NCL, 0.170, 0.797},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pic = fit::flat(642, 362, AV_PIX_FMT_YUV444P, c.y, 0);
        std::fill(pic.bytes.begin() + 642 * 362, pic.bytes.begin() + 2 * 642 * 362, uint8_t(c.cb));
        std::fill(pic.bytes.begin() + 2 * 642 * 362, pic.bytes.end(), uint8_t(c.cr));
        pic.src.color_space = c.space;
        const std::vector<uint8_t> map = FrameCieMap(pic.src);
        const auto [x, y] = peakOf(map);
        EXPECT_NEAR(x, c.x, 0.012);
        EXPECT_NEAR(y, c.yy, 0.012);
        EXPECT_EQ(*std::max_element(map.begin(), map.end()), kCieMarkLimit);
    }
}

TEST(CieImage, SavedInEachFormatAtTheDiagramsSize) {
    vt::TempDir dir("cie");
    std::vector<uint8_t> map(size_t(kCieImageWidth) * kCieImageHeight, 0);
    map[cellOf(0.33, 0.42)] = 200;
    const std::pair<uint32_t, const char*> formats[] = {
        {VONTRIX_STORE_JPEG, "mjpeg"}, {VONTRIX_STORE_PNG, "png"}, {0, "bmp"}};
    for (auto [bits, codec] : formats) {
        const auto name = dir / (std::string("c_") + codec);
        ASSERT_EQ(SaveCieImage(map, bits | VONTRIX_STORE_CIE_MARKING, true, name.string()), 0);
        EXPECT_EQ(fit::probe(name), std::string(codec) + ",800,900");
    }
}

TEST(Waveform, TenBitCodesAboveTheRangeClampNotWrap) {
    // Codes above 1023 (a damaged or mislabelled source) plot at the top, never wrap round to
    // the bottom rows or outside the picture.
    for (unsigned code : {1023u, 1028u, 4095u, 65535u}) {
        SCOPED_TRACE(code);
        const auto pic = fit::flat(64, 48, AV_PIX_FMT_YUV420P10LE, code, code);
        WavePicture luma, cr, scope;
        ASSERT_TRUE(RenderWaveform(pic.src, kWaveLuma, luma));
        ASSERT_TRUE(RenderWaveform(pic.src, kWaveCr, cr));
        ASSERT_TRUE(RenderWaveform(pic.src, kWaveScope, scope));
        for (const WavePicture* w : {&luma, &cr}) {
            int lit = 0;
            for (int r = 0; r < w->height; ++r)
                if (w->at(0, r, 10)) {
                    EXPECT_EQ(r, 280 - 255);
                    ++lit;
                }
            EXPECT_EQ(lit, 1);
            EXPECT_EQ(w->at(1, 25, 10), 90);  // out of the legal range
        }
        // Cb = Cr = 255 after the clamp: one point at the scope's top right.
        EXPECT_GT(scope.at(0, 150 + 128 - 255, 150 + 255 - 128), 0);
        EXPECT_EQ(std::count_if(scope.plane[0].begin(), scope.plane[0].end(),
                                [](uint8_t v) { return v; }),
                  1);
    }
}
