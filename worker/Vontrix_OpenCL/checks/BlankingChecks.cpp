#include "BlankingChecks.h"

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "opencl/GpuChecks.h"
#include <vontrix/records.h>

namespace {

constexpr int kColumnBatch = 32;  // columns counted together in one pass down the picture

VQA_HOT_LOOP int64_t darkInRow(const uint8_t* row, int width, int black) {
    uint32_t n = 0;
    for (int x = 0; x < width; ++x) n += uint32_t(row[x] < black);
    return n;
}

// Column counts are needed from the edges inwards only as far as the rule walks; they are
// counted a batch of neighbouring columns at a time, so each pass down the picture reads
// whole stretches of rows.
class ColumnDarkCounts {
  public:
    ColumnDarkCounts(const PlaneView& p, int black) : m_p(p), m_black(black) {}

    // The rule asks for the left columns from 0 upwards and the right ones from the last
    // downwards; each side keeps the batch that reaches inwards from the column asked.
    int64_t operator()(int x) {
        const bool left = x < m_p.width / 2;
        Batch& b = left ? m_left : m_right;
        if (!b.valid || x < b.first || x >= b.first + b.count)
            fill(b, left ? x : x - kColumnBatch + 1);
        return b.dark[x - b.first];
    }

  private:
    struct Batch {
        bool valid = false;
        int first = 0;
        int count = 0;
        uint32_t dark[kColumnBatch] = {};
    };

    void fill(Batch& b, int first) {
        b.first = std::max(0, first);
        b.count = std::min(kColumnBatch, m_p.width - b.first);
        for (int i = 0; i < kColumnBatch; ++i) b.dark[i] = 0;
        for (int y = 0; y < m_p.height - 1; ++y) {
            const uint8_t* row = m_p.row8(y) + b.first;
            for (int i = 0; i < b.count; ++i) b.dark[i] += uint32_t(row[i] < m_black);
        }
        b.valid = true;
    }

    const PlaneView& m_p;
    int m_black;
    Batch m_left, m_right;
};

}  // namespace

BlankingCounts MeasureBlanking(const PlaneView& p, int black) {
    if (p.empty()) return BlankingCounts{};
    ColumnDarkCounts columns(p, black);
    return FinishBlanking(
        p.width, p.height, [&](int y) { return darkInRow(p.row8(y), p.width, black); }, columns);
}

void BlankingColumns(const BlankingCounts& c, int w, int h, int64_t* col) {
    col[VONTRIX_VIDEO_CHECK_BLANKING_TOP] = c.top;
    col[VONTRIX_VIDEO_CHECK_BLANKING_BOT] = c.bottom;
    col[VONTRIX_VIDEO_CHECK_BLANKING_LEFT] = c.left;
    col[VONTRIX_VIDEO_CHECK_BLANKING_RIGHT] = c.right;
    col[VONTRIX_VIDEO_CHECK_LETTER_BOX] = h > 0 ? int64_t(std::min(c.top, c.bottom)) * 100 / h : 0;
    col[VONTRIX_VIDEO_CHECK_PILLAR_BOX] = w > 0 ? int64_t(std::min(c.left, c.right)) * 100 / w : 0;
}

double vqa_PerformBlankingChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformBlankingChecks",
                        {VONTRIX_VIDEO_CHECK_PILLAR_BOX, VONTRIX_VIDEO_CHECK_LETTER_BOX,
                         VONTRIX_VIDEO_CHECK_BLANKING_TOP, VONTRIX_VIDEO_CHECK_BLANKING_BOT,
                         VONTRIX_VIDEO_CHECK_BLANKING_LEFT, VONTRIX_VIDEO_CHECK_BLANKING_RIGHT});
    if (!step.runs()) return 0;
    const VqaBuffer* pic = slot.analysis8_ref;
    BlankingCounts c;
    int w = 0, h = 0;
    if (pic && pic->planes[0]) {
        const PlaneView y = PlaneOf(*pic, 0);
        w = y.width;
        h = y.height;
        if (!(step.onGpu() && GpuMeasureBlanking(e, slot, *pic, e.m_blanking_black, c)))
            c = MeasureBlanking(y, e.m_blanking_black);
    }
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    BlankingColumns(c, w, h, cols);
    for (int id = VONTRIX_VIDEO_CHECK_PILLAR_BOX; id <= VONTRIX_VIDEO_CHECK_BLANKING_RIGHT; ++id)
        StoreColumn(e, slot, id, cols[id]);
    return step.finish();
}
