#include "DctNoise.h"

#include <algorithm>

#include "CheckStep.h"
#include <vontrix/records.h>

namespace {

constexpr int kArea = 16;
constexpr int kMinSize = 32;         // pictures must be larger in both directions
constexpr int kHighFirst = 40;       // zig-zag indices 40 .. 63 are the high frequencies
constexpr int kHighThreshold = 4;    // a coefficient counts when above
constexpr int kEdgeThreshold = 16;   // a masked coefficient counts from here (value >> 3 > 1)
constexpr int kEdgeFirstColumn = 4;  // first row of the block, columns 4 .. 7
constexpr int64_t kScale = 1000;
constexpr int64_t kMaxValue = 100;

// The usual JPEG zig-zag scan, as row x 8 + column.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void countBlock(const PlaneView& d, int y0, int x0, DctNoiseCounts& c) {
    for (int k = kHighFirst; k < 64; ++k) {
        const int pos = kZigZag[k];
        c.high += d.row8(y0 + pos / 8)[x0 + pos % 8] > kHighThreshold;
    }
    c.high_tested += 64 - kHighFirst;
    const uint8_t* first = d.row8(y0) + x0;
    for (int u = kEdgeFirstColumn; u < 8; ++u) {
        ++c.edge_tested;
        c.edge += first[u] >= kEdgeThreshold;
    }
}

}  // namespace

DctNoiseCounts MeasureDctNoise(const PlaneView& d) {
    DctNoiseCounts c;
    if (d.empty() || d.height <= kMinSize || d.width <= kMinSize) return c;
    for (int y = kArea; y < d.height - kArea; y += kArea)
        for (int x = kArea; x < d.width - kArea; x += kArea)
            for (int by : {0, 8})
                for (int bx : {0, 8}) countBlock(d, y + by, x + bx, c);
    return c;
}

void DctNoiseColumns(const DctNoiseCounts& c, int64_t* col) {
    col[VONTRIX_VIDEO_CHECK_NOISE] = std::min(c.high * kScale / c.high_tested, kMaxValue);
    col[VONTRIX_VIDEO_CHECK_RESERVED_6] = std::min(c.edge * kScale / c.edge_tested, kMaxValue);
}

double vqa_check_dct_noise_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    // The DV check needs the second value too. A pool thread that holds DV but not the noise
    // checks measures only when no other thread writes these columns.
    const bool own = e.AnyMode({VONTRIX_VIDEO_CHECK_NOISE, VONTRIX_VIDEO_CHECK_RESERVED_6});
    const bool forDv = e.ModeWord(VONTRIX_VIDEO_CHECK_DV_ARTIFACTS) != VQA_MODE_OFF &&
                       e.m_project_modes[VONTRIX_VIDEO_CHECK_NOISE] == VQA_MODE_OFF &&
                       e.m_project_modes[VONTRIX_VIDEO_CHECK_RESERVED_6] == VQA_MODE_OFF;
    if (!own && !forDv) return 0;
    const double start = VqaClockSeconds();
    DctNoiseCounts c;
    if (slot.dct.exists()) c = MeasureDctNoise(PlaneOf(slot.dct, 0));
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    DctNoiseColumns(c, cols);
    slot.result.columns[VONTRIX_VIDEO_CHECK_NOISE] = cols[VONTRIX_VIDEO_CHECK_NOISE];
    slot.result.columns[VONTRIX_VIDEO_CHECK_RESERVED_6] = cols[VONTRIX_VIDEO_CHECK_RESERVED_6];
    return FinishCpuStep(e, "vqa_check_dct_noise_cpu", start);
}
