/*
 * Turns a colour space, transfer, bit depth and range setting into lookup tables indexed by code
 * value. InitColorMatrices2 fixes the black and white levels first, because linearLight needs them
 * for each entry, then takes the coefficients from constantsOf and scales luminance by peakOf. The
 * results live in the caller's ColorTables, whose vectors are empty until a build has run. The two
 * code translators prepare the arguments of a build, and FreeColorMatrices returns the object to
 * its unbuilt state.
 */
#include "ColorTables.h"

#include <algorithm>
#include <cmath>

namespace vontrix::worker {
namespace {

struct SpaceConstants {
    double k_cr, k_cb;
    int32_t a, b, c;
    double matrix[9];
};

constexpr double kBt709Matrix[9] = {0.412391, 0.357584, 0.180481, 0.212639, 0.715169,
                                    0.072192, 0.019331, 0.119195, 0.950532};

// Rows stand in the order of ColorSpace, so a new space needs its row at the matching index. Codes
// outside 0 to 3 are clamped: 7 reads row 3 and -1 reads row 0.
const SpaceConstants& constantsOf(int space) {
    static const SpaceConstants kSpaces[4] = {
        {0.729551,
         0.5772184,
         17035,
         5093,
         1942,
         {kBt709Matrix[0], kBt709Matrix[1], kBt709Matrix[2], kBt709Matrix[3], kBt709Matrix[4],
          kBt709Matrix[5], kBt709Matrix[6], kBt709Matrix[7], kBt709Matrix[8]}},
        {0.649498,
         0.55121,
         13982,
         2972,
         1006,
         {kBt709Matrix[0], kBt709Matrix[1], kBt709Matrix[2], kBt709Matrix[3], kBt709Matrix[4],
          kBt709Matrix[5], kBt709Matrix[6], kBt709Matrix[7], kBt709Matrix[8]}},
        {0.693633,
         0.543654,
         14749,
         3874,
         875,
         {0.636958, 0.144617, 0.168881, 0.2627, 0.677998, 0.059302, 0, 0.028073, 1.060985}},
        {0.693633,
         0.543654,
         14749,
         3874,
         875,
         {0.486571, 0.265668, 0.198217, 0.228975, 0.691739, 0.079287, 0, 0.045113, 1.043944}},
    };
    return kSpaces[std::clamp(space, 0, 3)];
}

double peakOf(int transfer) {
    return transfer == kHlg ? 1000.0 : transfer == kPq ? 10000.0 : 100.0;
}

}  // namespace

// Codes below black give 0 and codes above white give 1. With levels 16 and 235, SDR code 126
// gives x = 110 / 219 = 0.502 and returns 0.252. white must lie above black, since their
// difference is the divisor.
double linearLight(int i, int black, int white, int transfer) {
    double x = 0.0;
    if (i < black)
        x = 0.0;
    else if (i > white)
        x = 1.0;
    else
        x = double(i - black) / double(white - black);
    switch (transfer) {
        case kHlg:
            return x <= 0.5 ? x * x / 3.0
                            : (std::exp((x - 0.55991072) / 0.17883277) + 0.28466892) / 12.0;
        case kPq: {
            // At x = 0, u is 0 and the max keeps pow from a negative base, which would give NaN.
            // At x = 1 the quotient is 0.1640625 / 0.1640625, so the curve ends at 1.
            const double u = std::pow(x, 1.0 / 78.84375);
            return std::pow(std::max(u - 0.8359375, 0.0) / (18.8515625 - 18.6875 * u),
                            1.0 / 0.1593017578125);
        }
        default:
            return x * x;
    }
}

void InitColorMatrices2(ColorTables& t, int color_space, int transfer, int bit_depth,
                        const ColorSettings& settings) {
    const int range = bit_depth <= 8 ? 256 : bit_depth == 10 ? 1024 : 4096;
    // Only the first build records the two codes; a rebuild with others changes the tables but
    // leaves these fields until FreeColorMatrices.
    if (!t.is_initialised) {
        t.is_initialised = true;
        t.color_space = int16_t(color_space);
        t.transfer = int16_t(transfer);
    }
    t.video_range = range;
    t.maxcll_flag = settings.y_channel_maxcll ? 0 : 1;
    t.maxfall_flag = settings.y_channel_maxfall ? 0 : 1;
    int black = range == 256 ? 16 : range == 1024 ? 64 : 256;
    int white = range == 256 ? 235 : range == 1024 ? 940 : 3760;
    if (settings.full_range) {
        black = 0;
        white = range;
    }
    t.black_level = int16_t(black);
    t.white_level = int16_t(white);
    t.level_span = int16_t(white - black);

    const SpaceConstants& k = constantsOf(color_space);
    t.cr.assign(size_t(range), 0);
    t.cb.assign(size_t(range), 0);
    t.third.assign(size_t(range), 0);
    t.a.assign(size_t(range), 0);
    t.b.assign(size_t(range), 0);
    t.c.assign(size_t(range), 0);
    for (auto& table : t.xyz) table.assign(size_t(range), 0.0f);
    for (int i = 0; i < range; ++i) {
        // Chroma is centred on the middle code: at 10 bits in BT.709, code 1023 gives 511 /
        // 0.649498 = 786.8, stored as 787.
        t.cr[size_t(i)] = int16_t(std::round((i - range / 2) / k.k_cr));
        t.cb[size_t(i)] = int16_t(std::round((i - range / 2) / k.k_cb));
        t.a[size_t(i)] = i * k.a;
        t.b[size_t(i)] = i * k.b;
        t.c[size_t(i)] = i * k.c;
        const double e = linearLight(i, black, white, transfer);
        for (int m = 0; m < 9; ++m) t.xyz[size_t(m)][size_t(i)] = float(e * k.matrix[m]);
    }
    const double peak = peakOf(transfer);
    t.luminance.assign(kLuminanceEntries, 0.0f);
    t.luminance_fixed.assign(kLuminanceEntries, 0);
    // This table keeps its 4096 entries at each bit depth, so for 8-bit limited-range SDR the
    // entries from 235 up all hold the peak of 100.
    for (int i = 0; i < kLuminanceEntries; ++i) {
        const double nits = peak * linearLight(i, black, white, transfer);
        t.luminance[size_t(i)] = float(nits);
        // The largest product, 10000 x 100000 = 1,000,000,000 for PQ, still fits int32_t.
        t.luminance_fixed[size_t(i)] = int32_t(nits * 100000.0);
    }
}

int colorSpaceFromPrimaries(int primaries) {
    switch (primaries) {
        case 1:
            return kBt709;
        case 9:
            return kBt2020;
        case 11:
        case 12:
            return kP3D65;
        default:
            return kBt601;
    }
}

int transferFromCharacteristics(int characteristics) {
    return characteristics == 16 ? kPq : characteristics == 18 ? kHlg : kSdr;
}

void FreeColorMatrices(ColorTables& tables) { tables = ColorTables{}; }

}  // namespace vontrix::worker
