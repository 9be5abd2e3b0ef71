/*
 * Measures the average and peak light level of a picture and keeps a per-frame record for the
 * stream statistics. The step function derives margins from the blanking columns,
 * MeasureHdrPicture sums light and finds peaks inside them, and HdrColumnsOf turns that into two
 * columns and the record. The blanking columns of the slot must therefore be filled before this
 * step runs. The record is copied into the measures of both the analyzer's and the slot's result.
 */
#include "HdrLightLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../CpuGpuAnalyzer.h"
#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "CieStatistics.h"

namespace {

constexpr double kLargestBarShare = 0.30;  // bars above this share of the picture are no bars

template <typename T>
VQA_HOT_LOOP void measureRow(const T* Y, const T* R, const T* G, const T* B, int x0, int x1,
                             int row, const LightLevelTable& t, HdrPictureStatistics& s) {
    const int top = t.entries - 1;
    double sy = 0, sm = 0;
    for (int x = x0; x < x1; ++x) {
        // Codes above the table's end are held at its last entry, which keeps the lookups below in
        // bounds.
        const int y = std::min<int>(Y[x], top);
        const int m = std::min<int>(std::max({R[x], G[x], B[x]}), top);
        // The strict comparison keeps the first of equally bright pixels in scan order. As the
        // maxima start at -1, even an all-zero picture records a place.
        if (y > s.max_y) {
            s.max_y = y;
            s.max_y_x = x;
            s.max_y_y = row;
        }
        if (m > s.max_rgb) {
            s.max_rgb = m;
            s.max_rgb_x = x;
            s.max_rgb_y = row;
        }
        // Light levels are summed, not codes: the table need not be linear, so the light of an
        // average code would differ from the average light.
        sy += double(t.nits[y]);
        sm += double(t.nits[m]);
    }
    s.sum_y += sy;
    s.sum_rgb += sm;
    s.pixels += x1 - x0;
}

VontrixHdrLightGroup groupOf(int32_t code, float nits, float normalized) {
    VontrixHdrLightGroup g{};
    g.code_value = code;
    g.nits = nits;
    g.pq = normalized;
    return g;
}

}  // namespace

// Relies on light levels that rise with the code, since the scan stops at the first brighter
// entry. With levels 0, 1, 4, 9 and an average of 5 the result is code 2.
int32_t LightLevelTable::codeOf(double average) const {
    int32_t code = 0;
    for (int c = 0; c < std::min(white, entries); ++c) {
        if (double(nits[c]) > average) break;
        code = c;
    }
    return code;
}

HdrMargins HdrMarginsOf(const int64_t* c, int width, int height) {
    HdrMargins m;
    if (c[VONTRIX_VIDEO_CHECK_LETTER_BOX] != 0)
        m.rows =
            int(std::min(c[VONTRIX_VIDEO_CHECK_BLANKING_TOP], c[VONTRIX_VIDEO_CHECK_BLANKING_BOT]));
    if (c[VONTRIX_VIDEO_CHECK_PILLAR_BOX] != 0)
        m.columns = int(
            std::min(c[VONTRIX_VIDEO_CHECK_BLANKING_LEFT], c[VONTRIX_VIDEO_CHECK_BLANKING_RIGHT]));
    // For 1080 rows the limit is 324: a bar of 140 is kept and leaves 800 rows to measure, while
    // one of 325 is dropped and the full height counts.
    if (m.rows < 0 || m.rows > height * kLargestBarShare) m.rows = 0;
    if (m.columns < 0 || m.columns > width * kLargestBarShare) m.columns = 0;
    return m;
}

HdrPictureStatistics MeasureHdrPicture(const PlaneView& y, const PlaneView& r, const PlaneView& g,
                                       const PlaneView& b, const HdrMargins& m,
                                       const LightLevelTable& t) {
    HdrPictureStatistics s;
    if (y.empty() || r.empty() || g.empty() || b.empty() || !t.nits || t.entries <= 0) return s;
    // The same margin is taken off both sides. Only the size of the luma plane is used, so the
    // other three must be at least as large.
    const int x0 = m.columns, x1 = y.width - m.columns;
    for (int row = m.rows; row < y.height - m.rows; ++row) {
        if (x1 <= x0) break;
        if (y.bytes_per_sample == 1)
            measureRow(y.row8(row), r.row8(row), g.row8(row), b.row8(row), x0, x1, row, t, s);
        else
            measureRow(y.row16(row), r.row16(row), g.row16(row), b.row16(row), x0, x1, row, t, s);
    }
    return s;
}

HdrPictureColumns HdrColumnsOf(const HdrPictureStatistics& s, const LightLevelTable& t,
                               bool yForMaxFall, bool yForMaxCll, VontrixHdrStreamResults& f) {
    // Fields not set below, such as the averages and the CIE counts, must be zero because the
    // whole record is copied out.
    std::memset(&f, 0, sizeof f);
    const double n = double(s.pixels);
    const double avgY = s.pixels ? s.sum_y / n : 0.0;
    const double avgRgb = s.pixels ? s.sum_rgb / n : 0.0;
    // Without pixels the maxima are still -1; zero keeps the recorded codes valid.
    const int maxY = std::max(s.max_y, 0), maxRgb = std::max(s.max_rgb, 0);
    const double peakY = s.pixels ? t.level(maxY) : 0.0;
    const double peakRgb = s.pixels ? t.level(maxRgb) : 0.0;

    const int32_t codeRgb = t.codeOf(avgRgb), codeY = t.codeOf(avgY);
    f.max_fall_rgb = groupOf(codeRgb, float(avgRgb), t.normalized(codeRgb));
    f.max_fall_y = groupOf(codeY, float(avgY), t.normalized(codeY));
    f.max_cll_rgb = groupOf(maxRgb, float(peakRgb), t.normalized(maxRgb));
    f.max_cll_rgb.x = s.max_rgb_x;
    f.max_cll_rgb.y = s.max_rgb_y;
    f.max_cll_y = groupOf(maxY, float(peakY), t.normalized(maxY));
    f.max_cll_y.x = s.max_y_x;
    f.max_cll_y.y = s.max_y_y;
    // Only the normalized level of code 0 is filled in here. It is negative when black lies above
    // 0: black 16 and white 235 give about -0.073.
    f.min_cll_rgb.pq = t.normalized(0);
    f.min_cll_y.pq = t.normalized(0);

    HdrPictureColumns c;
    // Hundredths of cd/m2, rounded to nearest: 123.456 becomes 12346.
    c.max_fall = std::max<int64_t>(0, std::llround((yForMaxFall ? avgY : avgRgb) * 100.0));
    c.max_cll = std::max<int64_t>(0, std::llround((yForMaxCll ? peakY : peakRgb) * 100.0));
    return c;
}

double vqa_PerformHdrChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformHdrChecks",
                        {VONTRIX_VIDEO_CHECK_HDR_MAXFALL, VONTRIX_VIDEO_CHECK_HDR_MAXCLL});
    if (!step.runs()) return 0;
    const VqaBuffer& planes =
        e.m_lowpass == 1 && slot.yrgb_filtered.exists() ? slot.yrgb_filtered : slot.yrgb;
    const ColorLookupView lut = e.LookupForDepth(slot.analysis.geo.bit_depth);
    const LightLevelTable table{lut.luminance, lut.luminance_entries, lut.black_code,
                                lut.white_code};
    const HdrMargins margins = HdrMarginsOf(slot.result.columns, planes.width(), planes.height());
    HdrPictureStatistics s;
    if (planes.exists())
        s = MeasureHdrPicture(PlaneOf(planes, 0), PlaneOf(planes, 1), PlaneOf(planes, 2),
                              PlaneOf(planes, 3), margins, table);
    VontrixHdrStreamResults frame;
    HdrPictureColumns c = HdrColumnsOf(s, table, lut.maxfall_from_y, lut.maxcll_from_y, frame);
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_HDR_MAXFALL, c.max_fall);
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_HDR_MAXCLL, c.max_cll);
    std::memcpy(&e.m_result.measures[0], &frame, sizeof frame);
    std::memcpy(&slot.result.measures[0], &frame, sizeof frame);
    // Chromaticity is gathered from the unfiltered planes, even when the light levels came from
    // the filtered ones.
    if (e.m_slots) AccumulateChromaticity(*e.m_slots, lut, slot.yrgb);
    return step.finish();
}
