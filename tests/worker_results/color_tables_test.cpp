// Colour tables for the HDR and gamut checks.
#include <gtest/gtest.h>

#include <cmath>

#include "ColorTables.h"

using namespace vontrix::worker;

namespace {

TEST(ColorTables, LuminanceOfHdrCodes) {
    const struct {
        // Codes index the tables directly: 64 and 940 are black and white in 10-bit narrow range,
        // 16 and 235 the same in 8 bits, and 3760 is 940 x 4 at 12 bits. Code 4095 at depth 8
        // needs a luminance table longer than the 256 codes of that depth, and reads as white's
        // 100 cd/m2.
        int transfer, depth, code;
        double nits, tolerance;
    } cases[] = {
        {kHlg, 10, 64, 0.0, 1e-6},
        {kHlg, 10, 940, 1000.0, 1.0},
        {kPq, 10, 940, 10000.0, 1e-3},
        {kPq, 10, 64, 0.0, 1e-6},
        {kSdr, 8, 235, 100.0, 1e-4},
        {kSdr, 8, 16, 0.0, 1e-6},
        {kSdr, 8, 4095, 100.0, 1e-4},
        {kPq, 12, 3760, 10000.0, 1e-3},
        // PQ 10-bit code 509 is about 100 cd/m2 (narrow range).
        {kPq, 10, 509, 100.0, 2.0},
    };
    for (const auto& c : cases) {
        ColorTables t;
        InitColorMatrices2(t, kBt2020, c.transfer, c.depth, ColorSettings{});
        EXPECT_NEAR(t.luminance[size_t(c.code)], c.nits, c.tolerance)
            << c.transfer << " " << c.depth << " " << c.code;
        // The fixed table counts in 1/100000 cd/m2, so 100 cd/m2 is stored as 10,000,000. The
        // extra 1e-5 allows for one unit of rounding.
        EXPECT_NEAR(t.luminance_fixed[size_t(c.code)] / 100000.0, c.nits, c.tolerance + 1e-5);
    }
}

TEST(ColorTables, TablesFollowSpaceAndDepth) {
    ColorTables t;
    InitColorMatrices2(t, kBt709, kSdr, 8, ColorSettings{});
    EXPECT_EQ(t.video_range, 256);
    EXPECT_EQ(t.cr.size(), 256u);
    EXPECT_EQ(t.a[10], 10 * 13982);
    EXPECT_EQ(t.cr[128], 0);
    // Chroma is centred on code 128: 127 / 0.649498 is 195.5 and rounds to 196, while code 0 gives
    // -197.
    EXPECT_EQ(t.cr[255], int16_t(std::lround(127 / 0.649498)));
    EXPECT_EQ(t.cr[0], int16_t(std::lround(-128 / 0.649498)));
    EXPECT_EQ(t.black_level, 16);
    EXPECT_EQ(t.white_level, 235);
    EXPECT_FLOAT_EQ(t.xyz[4][235], 0.715169f);  // Y from G at white

    // A later build at another depth resizes every table instead of writing past it.
    InitColorMatrices2(t, kP3D65, kPq, 12,
                       ColorSettings{.full_range = true, .y_channel_maxcll = true});
    EXPECT_EQ(t.video_range, 4096);
    EXPECT_EQ(t.cb.size(), 4096u);
    EXPECT_EQ(t.black_level, 0);
    // White is 4096 here, one above the last code, so code 4095 falls just short of full light.
    // Dividing by its linear light below leaves the bare matrix coefficient.
    EXPECT_EQ(t.white_level, 4096);
    EXPECT_EQ(t.maxcll_flag, 0);
    EXPECT_EQ(t.maxfall_flag, 1);
    EXPECT_EQ(t.color_space, kBt709);  // the first build's
    EXPECT_FLOAT_EQ(t.xyz[0][4096 - 1] / float(linearLight(4095, 0, 4096, kPq)), 0.486571f);
    FreeColorMatrices(t);
    EXPECT_FALSE(t.is_initialised);
}

TEST(ColorTables, SettingsMapToSpacesAndTransfers) {
    EXPECT_EQ(colorSpaceFromPrimaries(12), kP3D65);
    EXPECT_EQ(colorSpaceFromPrimaries(11), kP3D65);
    EXPECT_EQ(colorSpaceFromPrimaries(9), kBt2020);
    EXPECT_EQ(colorSpaceFromPrimaries(1), kBt709);
    EXPECT_EQ(colorSpaceFromPrimaries(4), kBt601);
    EXPECT_EQ(transferFromCharacteristics(16), kPq);
    EXPECT_EQ(transferFromCharacteristics(18), kHlg);
    EXPECT_EQ(transferFromCharacteristics(1), kSdr);

    // BT.601 keeps its own chroma constants but uses the BT.709 matrix.
    ColorTables t601, t709;
    InitColorMatrices2(t601, colorSpaceFromPrimaries(4), kSdr, 8, ColorSettings{});
    InitColorMatrices2(t709, kBt709, kSdr, 8, ColorSettings{});
    // Equal matrix rows with different chroma tables prove that only the matrix is shared.
    EXPECT_EQ(t601.xyz[3], t709.xyz[3]);
    EXPECT_NE(t601.cr, t709.cr);
    EXPECT_EQ(t601.a[1], 17035);
}

}  // namespace
