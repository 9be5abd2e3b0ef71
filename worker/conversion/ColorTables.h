// Colour lookup tables for the HDR, gamut and picture checks: chroma scaling, integer luma
// weights, RGB-to-XYZ tables and absolute luminance, built per colour space, transfer and
// bit depth.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vontrix::worker {

enum ColorSpace { kBt601 = 0, kBt709 = 1, kBt2020 = 2, kP3D65 = 3 };
enum Transfer { kSdr = 0, kHlg = 1, kPq = 2 };

constexpr int kLuminanceEntries = 4096;

// Settings words that change the tables.
struct ColorSettings {
    bool full_range = false;  // QC_SETTING_VIDEO_USE_HDR_FULL_RANGE
    bool y_channel_maxcll = false;
    bool y_channel_maxfall = false;
};

struct ColorTables {
    int video_range = 0;                    // code values: 256, 1,024 or 4,096
    std::vector<int16_t> cr, cb, third;     // per code value
    std::vector<int32_t> a, b, c;           // i x a, i x b, i x c
    std::array<std::vector<float>, 9> xyz;  // E(i) x matrix coefficient, row by row
    std::vector<float> luminance;           // cd/m2, kLuminanceEntries
    std::vector<int32_t> luminance_fixed;   // cd/m2 x 100,000
    int16_t maxcll_flag = 1;                // 0 when MaxCLL uses the Y channel
    int16_t maxfall_flag = 1;
    int16_t black_level = 0, white_level = 0, level_span = 0;
    int16_t color_space = 0, transfer = 0;  // of the first build
    bool is_initialised = false;
};

// Linear light (0 to 1) of code value i for the transfer and levels.
double linearLight(int i, int black, int white, int transfer);

// Builds every table for colour space 0-3, transfer 0-2 and bit depth 8, 10 or 12 (others
// are taken as 12). The tables follow the bit depth of each call.
void InitColorMatrices2(ColorTables& tables, int color_space, int transfer, int bit_depth,
                        const ColorSettings& settings);

// H.273 code points of the settings to the table codes: primaries 1 -> BT.709, 9 -> BT.2020,
// 11 or 12 -> P3, else BT.601; transfer 16 -> PQ, 18 -> HLG, else SDR.
int colorSpaceFromPrimaries(int primaries);
int transferFromCharacteristics(int characteristics);

void FreeColorMatrices(ColorTables& tables);

}  // namespace vontrix::worker
