#include "DigiBetaErrors.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include <vontrix/records.h>

namespace {

constexpr int kFirstColumn = 8;
constexpr int kRightMargin = 18;  // columns examined while below width - this
constexpr int kNear = 20;         // samples of one sequence change by less than this
constexpr int kFar = 40;          // the two sequences differ by more than this
constexpr int kWideWidth = 1000, kWideHeight = 600;  // above both, every second position
constexpr int64_t kPairBonus = 8;
constexpr int64_t kPairWeight = 16;
constexpr int64_t kScale = 8;
constexpr int64_t kMaxValue = 100;

// Match flags of positions kFirstColumn + i of one row, i = 0 .. n - 1 (in byte lanes).
VQA_HOT_LOOP void matchRow(const uint8_t* row, int n, uint8_t* out) {
    const uint8_t* p = row + kFirstColumn;
    for (int i = 0; i < n; ++i) {
        const uint8_t o1 = p[i - 3], o2 = p[i - 1], o3 = p[i + 1], o4 = p[i + 3];
        const uint8_t e1 = p[i - 2], e2 = p[i], e3 = p[i + 2], e4 = p[i + 8];
        const bool odd =
            (AbsDiff8(o1, o2) < kNear) & (AbsDiff8(o2, o3) < kNear) & (AbsDiff8(o3, o4) < kNear);
        const bool even =
            (AbsDiff8(e1, e2) < kNear) & (AbsDiff8(e2, e3) < kNear) & (AbsDiff8(e3, e4) < kNear);
        const bool apart =
            (AbsDiff8(e1, o1) > kFar) & (AbsDiff8(e2, o2) > kFar) & (AbsDiff8(e3, o3) > kFar);
        out[i] = uint8_t(odd & even & apart);
    }
}

struct Counters {
    int64_t matches = 0;  // m
    int64_t pairs = 0;    // c
    int64_t decay = 0;    // n
};

inline void visit(Counters& k, bool match) {
    if (!match) {
        k.decay = std::max<int64_t>(k.decay - 1, 0);
        return;
    }
    ++k.matches;
    k.decay += 2;
    if (k.decay > 2) {
        ++k.pairs;
        k.matches += kPairBonus;
        k.decay = 0;
    }
}

}  // namespace

int64_t MeasureDigiBetaErrors(const PlaneView& p) {
    if (p.empty()) return 0;
    const int s = (p.width > kWideWidth && p.height > kWideHeight) ? 2 : 1;
    const int span = p.width - kRightMargin - kFirstColumn;  // positions at step 1
    if (span <= 0) return 0;
    const int columns = (span + s - 1) / s;
    const int rows = (p.height + s - 1) / s;
    // Matches are found row by row in memory order; the walk of the rule then only visits
    // columns that hold a match or still carry a decaying count.
    thread_local std::vector<uint8_t> map;
    thread_local std::vector<int32_t> perColumn;
    map.resize(size_t(rows) * span);
    perColumn.assign(size_t(columns), 0);
    for (int yi = 0; yi < rows; ++yi) {
        uint8_t* m = map.data() + size_t(yi) * span;
        matchRow(p.row8(yi * s), span, m);
        for (int xi = 0; xi < columns; ++xi) perColumn[size_t(xi)] += m[size_t(xi) * s];
    }
    Counters k;
    for (int xi = 0; xi < columns; ++xi) {
        if (perColumn[size_t(xi)] == 0) {
            k.decay = std::max<int64_t>(k.decay - rows, 0);
            continue;
        }
        const uint8_t* m = map.data() + size_t(xi) * s;
        for (int yi = 0; yi < rows; ++yi) visit(k, m[size_t(yi) * span] != 0);
    }
    return std::min((k.matches + kPairWeight * k.pairs) / kScale, kMaxValue);
}

double vqa_check_digi_beta_errors_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    if (e.ModeWord(VONTRIX_VIDEO_CHECK_DIGIBETA_ERRORS) == VQA_MODE_OFF) return 0;
    const double start = VqaClockSeconds();
    e.Log("===> vqa_check_digi_beta_errors_cpu");
    const VqaBuffer* pic = slot.analysis8_ref;
    int64_t value = 0;
    if (pic && pic->planes[0]) value = MeasureDigiBetaErrors(PlaneOf(*pic, 0));
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_DIGIBETA_ERRORS, value);
    return FinishCpuStep(e, "vqa_check_digi_beta_errors_cpu", start);
}
