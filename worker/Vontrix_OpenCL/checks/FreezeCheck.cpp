/*
 * Scores how much the 8-bit luma changed between a picture and its direct predecessor. The step
 * function picks the pair, tries the GPU when the step runs there and otherwise has MeasureFreeze
 * add up row results on the CPU. Both routes fill the same FreezeStatistics, which FreezeColumns
 * turns into two columns. Without a comparable pair the statistics stay at zero, and so do both
 * columns.
 */
#include "FreezeCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "opencl/GpuChecks.h"
#include <vontrix/records.h>

namespace {

struct RowDifference {
    int32_t sum;
    uint32_t abs, largest;
};

// Row totals fit in 32 bits: at 255 per sample, a signed overflow needs more than 8.4 million
// samples. MeasureFreeze widens them to 64 bits.
VQA_HOT_LOOP RowDifference rowDifference(const uint8_t* a, const uint8_t* b, int width) {
    int32_t sum = 0;
    uint32_t abs = 0, mx = 0;
    for (int x = 0; x < width; ++x) {
        int32_t d = int32_t(a[x]) - int32_t(b[x]);
        uint32_t ad = uint32_t(d < 0 ? -d : d);
        sum += d;
        abs += ad;
        mx = std::max(mx, ad);
    }
    return RowDifference{sum, abs, mx};
}

}  // namespace

FreezeStatistics MeasureFreeze(const PlaneView& cur, const PlaneView& prev, int lineOffset) {
    FreezeStatistics s;
    if (cur.empty() || prev.empty()) return s;
    const int width = std::min(cur.width, prev.width);
    RowRange rows = AnalysedRows(std::min(cur.height, prev.height), lineOffset);
    for (int y = rows.first; y < rows.end; ++y) {
        RowDifference r = rowDifference(cur.row8(y), prev.row8(y), width);
        s.signed_sum += r.sum;
        s.absolute_sum += r.abs;
        s.largest_difference = std::max<int64_t>(s.largest_difference, r.largest);
        s.pixel_count += width;
    }
    return s;
}

void FreezeColumns(const FreezeStatistics& s, int64_t* col) {
    // Also guards the divisions below. Nothing compared reads as 0, not as a perfect freeze of
    // 100.
    if (s.pixel_count == 0) {
        col[VONTRIX_VIDEO_CHECK_FREEZE] = 0;
        col[VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY] = 0;
        return;
    }
    const double n = double(s.pixel_count);
    // With small differences the signed sum lets noise cancel out: +3 and -3 add nothing. One
    // pixel beyond the limit switches the whole picture to absolute differences.
    int64_t x = s.largest_difference <= kFreezeSignedSumLimit ? s.signed_sum : s.absolute_sum;
    // With n = 100 and x = 20 the penalty is 30 and the column 70. The cast truncates, so a
    // penalty of 0.1 already gives 99.
    col[VONTRIX_VIDEO_CHECK_FREEZE] =
        int64_t(100.0 - std::min(100.0, std::fabs(double(x) * 150.0 / n)));
    // A mean absolute difference of 30 gives 20; from 150 on the column stays at 100.
    col[VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY] =
        int64_t(std::min(100.0, (double(s.absolute_sum) / n) * 100.0 / 150.0));
}

double vqa_PerformFreezeAndTemporalComplexity(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformFreezeAndTemporalComplexity",
                        {VONTRIX_VIDEO_CHECK_FREEZE, VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY});
    if (!step.runs()) return 0;
    FreezeStatistics s;
    const VqaBuffer* cur = slot.analysis8_ref;
    const AnalysisSlot* before = PictureBefore(slot, 1);
    const VqaBuffer* prev = before ? before->analysis8_ref : nullptr;
    // Only a picture's direct predecessor of the same kind counts; anything else gives zeros.
    if (cur && prev && prev->planes[0] && prev->frame_number + 1 == cur->frame_number &&
        prev->geo.width == cur->geo.width && prev->geo.height == cur->geo.height)
        if (!(step.onGpu() && GpuMeasureFreeze(e, slot, *cur, *prev, e.m_levels.line_offset, s)))
            s = MeasureFreeze(PlaneOf(*cur, 0), PlaneOf(*prev, 0), e.m_levels.line_offset);
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    FreezeColumns(s, cols);
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_FREEZE, cols[VONTRIX_VIDEO_CHECK_FREEZE]);
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY,
                cols[VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY]);
    return step.finish();
}
