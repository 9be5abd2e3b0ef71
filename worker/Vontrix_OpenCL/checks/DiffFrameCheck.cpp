/*
 * Measures on a DC luma plane how far the brightest block's distance from black exceeds the mean
 * distance, and stores that as a column; when the GPU is not used or gives no result, the CPU loop
 * computes the value.
 */
#include "DiffFrameCheck.h"

#include <algorithm>
#include <cstdlib>

#include "CheckStep.h"
#include "opencl/GpuChecks.h"

namespace {

constexpr int kBlack = 16;
constexpr double kWhiteSpan = 235.0;
constexpr int kAboveBlack = 1;  // blocks above this count

int64_t percentOfWhite(double level) { return int64_t(level / kWhiteSpan * 100.0 + 0.5); }

}  // namespace

int64_t DiffFramesOf(const PlaneView& p) {
    int64_t largest = 0, sum = 0, n = 0;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.row8(y);
        for (int x = 0; x < p.width; ++x) {
            // Blocks darker than 16 count by their distance too: code 10 gives 6.
            const int v = std::min(255, std::abs(int(row[x]) - kBlack));
            if (v <= kAboveBlack) continue;
            largest = std::max<int64_t>(largest, v);
            sum += v;
            ++n;
        }
    }
    return DiffFramesOfSums(largest, sum, n);
}

int64_t DiffFramesOfSums(int64_t largest, int64_t sum, int64_t n) {
    if (n == 0) return 0;
    // Largest 94, sum 141 and count 3 give 40 - 20 = 20; each part is rounded before the
    // subtraction.
    return percentOfWhite(double(largest)) - percentOfWhite(double(sum) / double(n));
}

double vqa_PerformDiffFrameChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformDiffFrameChecks", {VONTRIX_VIDEO_CHECK_DIFF_FRAMES});
    if (!step.runs()) return 0;
    const VqaBuffer& dc = slot.dc[0];
    int64_t value = 0;
    if (dc.exists() && !(step.onGpu() && GpuDiffFrames(e, slot, dc, value)))
        value = DiffFramesOf(PlaneOf(dc, 0));
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_DIFF_FRAMES, value);
    return step.finish();
}
