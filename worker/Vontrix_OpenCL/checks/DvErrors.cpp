#include "DvErrors.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "CheckStep.h"
#include <vontrix/records.h>

namespace {

constexpr int kBlock = 8;
constexpr int kRowStep = 2;  // every second row is examined
constexpr int kEdge = 40;    // a segment edge differs by more than this
constexpr int kFlat = 10;    // samples of the segment differ by less than this
constexpr int kRunRows = 4;  // matching rows that make one artifact
constexpr int64_t kMaxValue = 100;

inline int ad(int a, int b) { return std::abs(a - b); }

bool segmentAt(const uint8_t* p, int x) {
    if (ad(p[x - 3], p[x]) <= kEdge || ad(p[x + 1], p[x - 2]) <= kEdge ||
        ad(p[x - 1], p[x + 2]) <= kEdge || ad(p[x + 7], p[x + 8]) <= kEdge)
        return false;
    for (int i = 0; i < kBlock - 1; ++i)
        if (ad(p[x + i], p[x + i + 1]) >= kFlat) return false;
    return true;
}

}  // namespace

int64_t MeasureDvArtifacts(const PlaneView& p) {
    if (p.empty() || p.width <= 2 * kBlock) return 0;
    const int rows = (p.height + kRowStep - 1) / kRowStep;
    int columns = 0;
    while (kBlock * (columns + 1) < p.width - kBlock) ++columns;
    // Matches are found row by row (memory order) into a column-major map, then walked in
    // the order of the rule; columns without a match only end the run.
    thread_local std::vector<uint8_t> map;
    thread_local std::vector<int32_t> perColumn;
    map.assign(size_t(columns) * rows, 0);
    perColumn.assign(size_t(columns), 0);
    for (int yi = 0; yi < rows; ++yi) {
        const uint8_t* row = p.row8(yi * kRowStep);
        for (int xi = 0; xi < columns; ++xi) {
            if (!segmentAt(row, kBlock * (xi + 1))) continue;
            map[size_t(xi) * rows + yi] = 1;
            ++perColumn[size_t(xi)];
        }
    }
    int64_t run = 0, count = 0;
    for (int xi = 0; xi < columns; ++xi) {
        if (perColumn[size_t(xi)] == 0) {
            run = 0;
            continue;
        }
        const uint8_t* m = map.data() + size_t(xi) * rows;
        for (int yi = 0; yi < rows; ++yi) {
            run = m[yi] ? run + 1 : 0;
            if (run == kRunRows) {
                ++count;
                run = 0;
            }
        }
    }
    return std::min(count, kMaxValue);
}

double vqa_check_dv_errors_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    const double start = VqaClockSeconds();
    if (e.ModeWord(VONTRIX_VIDEO_CHECK_DV_ARTIFACTS) == VQA_MODE_OFF) return 0;
    const VqaBuffer* pic = slot.analysis8_ref;
    int64_t value = 0;
    if (pic && pic->planes[0]) value = MeasureDvArtifacts(PlaneOf(*pic, 0));
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_DV_ARTIFACTS, value);
    return FinishCpuStep(e, "vqa_check_dv_errors_cpu", start);
}
