/*
 * Measures luma and chroma levels of a picture and turns them into nine columns, from blackness to
 * contrast. The step function selects the picture and the parameters for its bit depth, then uses
 * the GPU or falls back to MeasureLevels. That function picks the sample type, and the row
 * functions add their results to one LevelStatistics. LevelColumns does the scaling, so both
 * routes share the same rounding and limits.
 */
#include "LevelChecks.h"

#include <algorithm>
#include <cmath>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "opencl/GpuChecks.h"
#include <vontrix/records.h>

namespace {

// Blackness by root mean square luma (8-bit scale); indices beyond the table read 0.
constexpr int kBlacknessTable[33] = {100, 100, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     98,  98,  98, 97, 97, 97, 97, 96, 96, 95, 95,
                                     95,  95,  95, 94, 94, 93, 93, 92, 91, 90, 90};
constexpr int kBlacknessLastIndex = 32;
constexpr int64_t kBlacknessRmsSquareCap = 7744;  // 88 squared

// Luma of one row: extremes, threshold counts and sums. Written as plain reductions over
// row-local accumulators so that the compiler vectorises them; 8-bit rows sum in 32 bits
// (a row of 65,536 samples still fits), deeper rows in 64.
template <typename Sample, typename Sum>
inline void lumaRowT(const Sample* row, int width, int shift, int32_t footroom, int32_t headroom,
                     LevelStatistics& s) {
    // The minimum starts at the largest 16-bit value, so the first sample of either type replaces
    // it or equals it.
    uint32_t mx = 0, mn = 0xffff, below = 0, above = 0;
    Sum sum = 0, sq = 0;
    for (int x = 0; x < width; ++x) {
        uint32_t v = row[x];
        mx = std::max(mx, v);
        mn = std::min(mn, v);
        below += uint32_t(int32_t(v) < footroom);
        above += uint32_t(int32_t(v) > headroom);
        sum += v;
        // Only the squares use the 8-bit scale, which the blackness table expects: a 10-bit 940
        // enters as 235. The plain sum and the extremes stay at full depth.
        Sum u = v >> shift;
        sq += u * u;
    }
    s.luma_max = std::max<int64_t>(s.luma_max, mx);
    s.luma_min = std::min<int64_t>(s.luma_min, mn);
    s.footroom_count += below;
    s.headroom_count += above;
    s.luma_sum += int64_t(sum);
    s.luma_square_sum += int64_t(sq);
}

template <typename Sample>
inline void chromaRowT(const Sample* cb, const Sample* cr, int width, int32_t zero, int32_t limit,
                       LevelStatistics& s) {
    uint32_t mx = 0, count = 0;
    for (int x = 0; x < width; ++x) {
        int32_t d1 = std::abs(int32_t(cb[x]) - zero);
        int32_t d2 = std::abs(int32_t(cr[x]) - zero);
        // A pixel counts once even when both components exceed the limit; the bitwise OR evaluates
        // both without a branch.
        count += uint32_t((d1 > limit) | (d2 > limit));
        mx = std::max(mx, uint32_t(std::max(d1, d2)));
    }
    s.chroma_max = std::max<int64_t>(s.chroma_max, mx);
    s.chroma_count += count;
}

// The hot 8-bit rows get a wider-vector version where the processor has one.
VQA_HOT_LOOP void lumaRow(const uint8_t* row, int width, int shift, int32_t footroom,
                          int32_t headroom, LevelStatistics& s) {
    lumaRowT<uint8_t, uint32_t>(row, width, shift, footroom, headroom, s);
}
void lumaRow(const uint16_t* row, int width, int shift, int32_t footroom, int32_t headroom,
             LevelStatistics& s) {
    lumaRowT<uint16_t, uint64_t>(row, width, shift, footroom, headroom, s);
}
VQA_HOT_LOOP void chromaRow(const uint8_t* cb, const uint8_t* cr, int width, int32_t zero,
                            int32_t limit, LevelStatistics& s) {
    chromaRowT(cb, cr, width, zero, limit, s);
}
void chromaRow(const uint16_t* cb, const uint16_t* cr, int width, int32_t zero, int32_t limit,
               LevelStatistics& s) {
    chromaRowT(cb, cr, width, zero, limit, s);
}

template <typename Sample>
const Sample* rowOf(const PlaneView& v, int y) {
    // The pitch counts bytes, so the row offset is applied before the cast to the sample type.
    return reinterpret_cast<const Sample*>(v.data + int64_t(y) * v.pitch);
}

template <typename Sample>
void measure(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, const LevelParams& p,
             LevelStatistics& s) {
    RowRange rows = AnalysedRows(y.height, p.line_offset);
    // The shift brings deeper samples to the 8-bit scale: 2 for 10 bits, 4 for 12.
    int shift = p.bit_depth > 8 ? p.bit_depth - 8 : 0;
    for (int r = rows.first; r < rows.end; ++r) {
        lumaRow(rowOf<Sample>(y, r), y.width, shift, p.footroom, p.headroom, s);
        s.pixel_count += y.width;
    }
    // A picture lacking either chroma plane keeps its luma results and leaves the chroma
    // statistics untouched.
    if (cb.empty() || cr.empty()) return;
    int cw = std::min(cb.width, cr.width);
    int ch = std::min(cb.height, cr.height);
    // Rows past the end of the shorter chroma plane are never read.
    for (int r = rows.first; r < std::min(rows.end, ch); ++r)
        chromaRow(rowOf<Sample>(cb, r), rowOf<Sample>(cr, r), cw, p.chroma_zero, p.chroma_headroom,
                  s);
}

int64_t clampPercent(int64_t v) { return std::clamp<int64_t>(v, 0, 100); }

}  // namespace

// The three thresholds arrive on the 10-bit scale and are converted to the picture's depth: 940
// becomes 235 at 8 bits and 3760 at 12. Dividing by 4 drops the remainder, so 943 also gives 235.
// Any depth other than 8 or 10 is treated as 12.
LevelParams MakeLevelParams(int bitDepth, int head10, int foot10, int chroma10, int lineOffset) {
    LevelParams p;
    if (bitDepth == 8) {
        p = LevelParams{8, 220, 256, 128, head10 / 4, foot10 / 4, chroma10 / 4, 4};
    } else if (bitDepth == 10) {
        p = LevelParams{10, 880, 1024, 512, head10, foot10, chroma10, 4};
    } else {
        p = LevelParams{12, 3520, 4095, 2047, head10 * 4, foot10 * 4, chroma10 * 4, 4};
    }
    // Replaces the default offset set above; a smaller or negative request still leaves out 4
    // lines.
    p.line_offset = std::max(4, lineOffset);
    return p;
}

LevelStatistics MeasureLevels(const PlaneView& y, const PlaneView& cb, const PlaneView& cr,
                              const LevelParams& p) {
    LevelStatistics s;
    if (y.empty()) return s;
    // One byte per sample selects the 8-bit rows for all three planes, so the chroma planes must
    // have the same sample size as luma.
    if (y.bytes_per_sample == 1)
        measure<uint8_t>(y, cb, cr, p, s);
    else
        measure<uint16_t>(y, cb, cr, p, s);
    return s;
}

void LevelColumns(const LevelStatistics& s, const LevelParams& p, int64_t* col) {
    const int64_t n = s.pixel_count;
    const int64_t f = p.full_scale;

    // Mean square luma, capped so that the root found next is at most 88.
    int64_t d = n > 0 ? std::min(kBlacknessRmsSquareCap, s.luma_square_sum / n) : 0;
    // Finds the integer square root by counting up: the largest q whose square is at most d. A
    // mean square of 400 gives 20.
    int q = 0;
    while (q < 99 && int64_t(q + 1) * (q + 1) <= d) ++q;
    int t = q <= kBlacknessLastIndex ? kBlacknessTable[q] : 0;
    // The table's span, 100 - 90 = 10, is stretched to 0..100. Root 20 reads 95 and gives (95 -
    // 90) * 100 / 10 = 50. Beyond the table t is 0, the result is negative and the clamp makes it
    // 0.
    int m = kBlacknessTable[0] - kBlacknessTable[kBlacknessLastIndex];
    col[VONTRIX_VIDEO_CHECK_BLACKNESS] = clampPercent(int64_t(t - (100 - m)) * 100 / m);

    // Levels are reported on a 10-bit scale whatever the depth: with a full scale of 256, code 235
    // gives 940. With no pixels the minimum was never measured, so 0 is stored.
    col[VONTRIX_VIDEO_CHECK_LOWEST_LUMA] = n > 0 ? s.luma_min * 1024 / f : 0;
    col[VONTRIX_VIDEO_CHECK_HIGHEST_LUMA] = s.luma_max * 1024 / f;
    col[VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA] = s.chroma_max * 1024 / f;
    if (n > 0) {
        // This share truncates while the two below round to nearest: 3 pixels in 400 give 0 here
        // but 1 there.
        col[VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM] = s.chroma_count * 100 / n;
        col[VONTRIX_VIDEO_CHECK_SUPER_BLACK] =
            clampPercent(std::llround(double(s.footroom_count) * 100.0 / n));
        col[VONTRIX_VIDEO_CHECK_LUMA_HEADROOM] =
            clampPercent(std::llround(double(s.headroom_count) * 100.0 / n));
        // The mean is cut to a whole code before scaling: with a range of 220, a mean of 110.9
        // counts as 110 and gives 50.
        col[VONTRIX_VIDEO_CHECK_BRIGHTNESS] = clampPercent((s.luma_sum / n) * 100 / p.luma_range);
        // Contrast relates the spread to the full scale: codes 16 to 235 out of 256 give 85.
        col[VONTRIX_VIDEO_CHECK_CONTRAST] = clampPercent((s.luma_max - s.luma_min) * 100 / f);
    } else {
        col[VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM] = col[VONTRIX_VIDEO_CHECK_SUPER_BLACK] =
            col[VONTRIX_VIDEO_CHECK_LUMA_HEADROOM] = 0;
        col[VONTRIX_VIDEO_CHECK_BRIGHTNESS] = col[VONTRIX_VIDEO_CHECK_CONTRAST] = 0;
    }
}

double vqa_PerformVideoLevelChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformVideoLevelChecks",
                        {VONTRIX_VIDEO_CHECK_BLACKNESS, VONTRIX_VIDEO_CHECK_HIGHEST_LUMA,
                         VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA, VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM,
                         VONTRIX_VIDEO_CHECK_SUPER_BLACK, VONTRIX_VIDEO_CHECK_LUMA_HEADROOM,
                         VONTRIX_VIDEO_CHECK_BRIGHTNESS});
    if (!step.runs()) return 0;
    // Deeper pictures are measured from their own samples. The 8-bit reference is used only for
    // 8-bit pictures that have one.
    const VqaBuffer& pic = (slot.analysis.geo.bit_depth > 8 || !slot.analysis8_ref)
                               ? slot.analysis
                               : *slot.analysis8_ref;
    // Each picture is measured at its own depth: a stream may change depth mid-way.
    const LevelParams levels = e.LevelsForDepth(pic.geo.bit_depth);
    LevelStatistics s;
    if (!(step.onGpu() && GpuMeasureLevels(e, slot, pic, levels, s)))
        s = MeasureLevels(PlaneOf(pic, 0), PlaneOf(pic, 1), PlaneOf(pic, 2), levels);
    // LevelColumns writes by column number, so it gets a scratch array of full size; the loop
    // below then stores the level columns one by one.
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    LevelColumns(s, levels, cols);
    for (int id : {VONTRIX_VIDEO_CHECK_BLACKNESS, VONTRIX_VIDEO_CHECK_LOWEST_LUMA,
                   VONTRIX_VIDEO_CHECK_HIGHEST_LUMA, VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA,
                   VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM, VONTRIX_VIDEO_CHECK_SUPER_BLACK,
                   VONTRIX_VIDEO_CHECK_LUMA_HEADROOM, VONTRIX_VIDEO_CHECK_BRIGHTNESS,
                   VONTRIX_VIDEO_CHECK_CONTRAST})
        StoreColumn(e, slot, id, cols[id]);
    return step.finish();
}
