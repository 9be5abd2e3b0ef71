/*
 * Counts the pixels that have a luma, red, green or blue sample outside the legal range and
 * reports them as a percentage. The step function chooses the planes and their limits, then takes
 * the counts from the GPU or, when that is not used or fails, from MeasureGamut. That function
 * checks the planes once and sums MeasureGamutRow over the rows inside the border.
 */
#include "GamutCheck.h"

#include <algorithm>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "opencl/GpuChecks.h"
#include <vontrix/records.h>

namespace {

constexpr int kBorder = 4;  // pixels left out on every side

// The bitwise ORs merge the four tests into 0 or 1, so a pixel with several bad samples counts
// once and the loop body has no branches.
template <typename T>
uint32_t outOfGamut(const T* y, const T* r, const T* g, const T* b, int n, int32_t lo, int32_t hi) {
    uint32_t count = 0;
    for (int x = 0; x < n; ++x) {
        auto out = [&](int32_t v) { return v < lo || v > hi; };
        count += uint32_t(out(y[x]) | out(r[x]) | out(g[x]) | out(b[x]));
    }
    return count;
}

VQA_HOT_LOOP uint32_t outOfGamut8(const uint8_t* y, const uint8_t* r, const uint8_t* g,
                                  const uint8_t* b, int n, int32_t lo, int32_t hi) {
    return outOfGamut(y, r, g, b, n, lo, hi);
}

VQA_HOT_LOOP uint32_t outOfGamut16(const uint16_t* y, const uint16_t* r, const uint16_t* g,
                                   const uint16_t* b, int n, int32_t lo, int32_t hi) {
    return outOfGamut(y, r, g, b, n, lo, hi);
}

}  // namespace

// The deeper limits are the 8-bit ones scaled by 4 and 16: 5..246 becomes 20..984 and 80..3936.
GamutLimits GamutLimitsOf(int depth) {
    if (depth == 8) return GamutLimits{5, 246};
    if (depth == 10) return GamutLimits{20, 984};
    return GamutLimits{80, 3936};
}

GamutCounts MeasureGamutRow(const PlaneView p[4], int y, const GamutLimits& lim) {
    GamutCounts c;
    int w = p[0].width;
    for (int i = 1; i < 4; ++i) w = std::min(w, p[i].width);
    // A width of 1920 leaves 1912 pixels, columns 4 to 1915. Eight columns or fewer leave nothing,
    // and the row adds no visited pixels.
    const int n = w - 2 * kBorder;
    if (n <= 0) return c;
    const int x0 = kBorder;
    if (p[0].bytes_per_sample == 1)
        c.out_of_gamut = outOfGamut8(p[0].row8(y) + x0, p[1].row8(y) + x0, p[2].row8(y) + x0,
                                     p[3].row8(y) + x0, n, lim.low, lim.high);
    else
        c.out_of_gamut = outOfGamut16(p[0].row16(y) + x0, p[1].row16(y) + x0, p[2].row16(y) + x0,
                                      p[3].row16(y) + x0, n, lim.low, lim.high);
    c.visited = n;
    return c;
}

GamutCounts MeasureGamut(const PlaneView p[4], const GamutLimits& lim) {
    GamutCounts total;
    int h = p[0].height;
    for (int i = 0; i < 4; ++i) {
        // MeasureGamutRow picks its sample type from plane 0 alone, so a plane with another sample
        // size would be read wrongly.
        if (p[i].empty() || p[i].bytes_per_sample != p[0].bytes_per_sample) return total;
        h = std::min(h, p[i].height);
    }
    // The smallest plane height sets the end: 1080 rows give rows 4 to 1075.
    for (int y = kBorder; y <= h - 1 - kBorder; ++y) {
        GamutCounts row = MeasureGamutRow(p, y, lim);
        total.out_of_gamut += row.out_of_gamut;
        total.visited += row.visited;
    }
    return total;
}

int64_t GamutErrorColumn(const GamutCounts& c) {
    // Multiplying first keeps the share from vanishing in integer division. The result truncates,
    // so 1 pixel in 200 reads 0.
    return c.visited > 0 ? c.out_of_gamut * 100 / c.visited : 0;
}

double vqa_PerformGamutChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformGamutChecks", {VONTRIX_VIDEO_CHECK_GAMUT_ERROR});
    if (!step.runs()) return 0;
    // One rule for every path: the filtered planes when the low-pass filter is on.
    const VqaBuffer& b = e.m_lowpass == 1 ? slot.yrgb_filtered : slot.yrgb;
    GamutCounts c;
    if (b.exists()) {
        const PlaneView planes[4] = {PlaneOf(b, 0), PlaneOf(b, 1), PlaneOf(b, 2), PlaneOf(b, 3)};
        const GamutLimits limits = GamutLimitsOf(b.geo.bit_depth);
        if (!(step.onGpu() && GpuMeasureGamut(e, slot, b, limits, c)))
            c = MeasureGamut(planes, limits);
    }
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_GAMUT_ERROR, GamutErrorColumn(c));
    return step.finish();
}
