#include "LineErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include <vontrix/records.h>

namespace {

constexpr int kSmooth = 5;          // two samples agree when they differ by less
constexpr int kBreak = 10;          // a sample breaks the smoothness when it differs by more
constexpr int kReportShare = 2;     // a row's comb share counts when above this percentage
constexpr uint32_t kEndRunMin = 5;  // an open run at the row end counts from this length
constexpr double kManyRowsFactor = 1.3;
constexpr int kManyRows = 10;
constexpr int kFieldOrderFirstRow = 60;
constexpr int kFieldOrderMinHeight = 121;
constexpr int kFieldOrderExtraRows = 30;
constexpr double kFieldOrderLimit = 50.0;

inline int ad(int a, int b) { return std::abs(a - b); }

// Every rule of the scan has the same shape: while `hold` is true at consecutive pixels a run
// grows by `grow`; where `hold` fails, the run is added to the row total and restarts. An open
// run at the row end is kept only from kEndRunMin on. So the total is the sum of hold & grow
// over the row minus the open run when that is short, and only the open run needs a walk.
struct RunSum {
    uint32_t all = 0;  // pixels where both hold
    int last_break = -1;
};

inline int32_t rowTotal(const RunSum& s, uint32_t openRun) {
    return int32_t(s.all - (openRun < kEndRunMin ? openRun : 0));
}

// Comb: rows above and below agree, this row stands out from both; the run grows where the
// row two below agrees with this one too.
VQA_HOT_LOOP RunSum combSum(const uint8_t* m1, const uint8_t* r0, const uint8_t* p1,
                            const uint8_t* p2, int w) {
    uint32_t all = 0;
    int last = -1;
    for (int x = 0; x < w; ++x) {
        bool hold =
            ad(m1[x], p1[x]) < kSmooth && ad(r0[x], m1[x]) > kBreak && ad(p1[x], r0[x]) > kBreak;
        bool grow = ad(p2[x], r0[x]) < kSmooth;
        all += uint32_t(hold & grow);
        last = std::max(last, hold ? -1 : x);
    }
    return RunSum{all, last};
}

uint32_t combOpenRun(const uint8_t* r0, const uint8_t* p2, int from, int w) {
    uint32_t n = 0;
    for (int x = from; x < w; ++x) n += uint32_t(ad(p2[x], r0[x]) < kSmooth);
    return n;
}

// A line error: the two rows on each side agree among themselves and with the other side,
// and this row differs from the near row on both sides. `nu`/`fu` are the near and far rows
// above, `nd`/`fd` below.
VQA_HOT_LOOP RunSum lineSum(const uint8_t* fu, const uint8_t* nu, const uint8_t* r0,
                            const uint8_t* nd, const uint8_t* fd, int w) {
    uint32_t all = 0;
    int last = -1;
    for (int x = 0; x < w; ++x) {
        bool hold =
            ad(nu[x], fu[x]) < kSmooth && ad(nd[x], fd[x]) < kSmooth && ad(nd[x], nu[x]) < kSmooth;
        bool grow = ad(r0[x], nu[x]) > kBreak && ad(nd[x], r0[x]) > kBreak;
        all += uint32_t(hold & grow);
        last = std::max(last, hold ? -1 : x);
    }
    return RunSum{all, last};
}

uint32_t lineOpenRun(const uint8_t* nu, const uint8_t* r0, const uint8_t* nd, int from, int w) {
    uint32_t n = 0;
    for (int x = from; x < w; ++x)
        n += uint32_t(ad(r0[x], nu[x]) > kBreak && ad(nd[x], r0[x]) > kBreak);
    return n;
}

int32_t share(int32_t total, int lumaWidth) {
    return lumaWidth > 0 ? int32_t(int64_t(total) * 100 / lumaWidth) : 0;
}

// Field-line and frame-line shares of one row of a plane.
void lineShares(const PlaneView& p, int y, int lumaWidth, int32_t& field, int32_t& frame) {
    const int w = p.width;
    const uint8_t *m4 = p.row8(y - 4), *m2 = p.row8(y - 2), *m1 = p.row8(y - 1), *r0 = p.row8(y),
                  *p1 = p.row8(y + 1), *p2 = p.row8(y + 2), *p4 = p.row8(y + 4);
    RunSum f = lineSum(m4, m2, r0, p2, p4, w);
    field = share(rowTotal(f, lineOpenRun(m2, r0, p2, f.last_break + 1, w)), lumaWidth);
    RunSum g = lineSum(m2, m1, r0, p1, p2, w);
    frame = share(rowTotal(g, lineOpenRun(m1, r0, p1, g.last_break + 1, w)), lumaWidth);
}

bool rowInPlane(const PlaneView& p, int y) { return !p.empty() && y >= 4 && y + 4 < p.height; }

}  // namespace

LineRowRecord ScanLineRow(const PlaneView& Y, const PlaneView& cb, const PlaneView& cr, int y,
                          const LineScanWhat& what) {
    LineRowRecord r;
    const int lumaWidth = Y.width;
    if (rowInPlane(Y, y)) {
        if (what.interlace) {
            const uint8_t *m1 = Y.row8(y - 1), *r0 = Y.row8(y), *p1 = Y.row8(y + 1),
                          *p2 = Y.row8(y + 2);
            RunSum c = combSum(m1, r0, p1, p2, Y.width);
            r.interlace_share =
                share(rowTotal(c, combOpenRun(r0, p2, c.last_break + 1, Y.width)), lumaWidth);
        }
        if (what.luma_lines) lineShares(Y, y, lumaWidth, r.luma_field, r.luma_frame);
    }
    if (rowInPlane(cb, y)) lineShares(cb, y, lumaWidth, r.cb_field, r.cb_frame);
    if (rowInPlane(cr, y)) lineShares(cr, y, lumaWidth, r.cr_field, r.cr_frame);
    return r;
}

void AddLineRow(LineRecord& rec, const LineRowRecord& row) {
    if (row.interlace_share > kReportShare) {
        rec.interlace_sum += row.interlace_share;
        ++rec.interlace_rows;
    }
    rec.luma_field_max = std::max<int64_t>(rec.luma_field_max, row.luma_field);
    rec.luma_frame_max = std::max<int64_t>(rec.luma_frame_max, row.luma_frame);
}

LineRecord MeasureLineErrors(const PlaneView& Y, const PlaneView& cb, const PlaneView& cr,
                             const LineScanWhat& what) {
    LineRecord rec;
    if (Y.empty()) return rec;
    // Per plane, the largest shares over the rows; halved once the plane is done.
    int32_t cbField = 0, cbFrame = 0, crField = 0, crFrame = 0;
    const RowRange rows = AnalysedRows(Y.height, std::max(4, what.line_offset));
    for (int y = rows.first; y < rows.end; ++y) {
        LineRowRecord row = ScanLineRow(Y, cb, cr, y, what);
        AddLineRow(rec, row);
        cbField = std::max(cbField, row.cb_field);
        cbFrame = std::max(cbFrame, row.cb_frame);
        crField = std::max(crField, row.cr_field);
        crFrame = std::max(crFrame, row.cr_frame);
    }
    rec.chroma_field_sum = cbField / 2 + crField / 2;
    rec.chroma_frame_sum = cbFrame / 2 + crFrame / 2;
    return rec;
}

void LineErrorColumns(const LineRecord& r, int64_t* col) {
    const int64_t c = r.interlace_rows;
    int64_t interlacing = 0;
    if (c >= kManyRows)
        interlacing = int64_t(double(r.interlace_sum) * kManyRowsFactor / double(c));
    else if (c > 0)
        interlacing = r.interlace_sum / c;
    col[VONTRIX_VIDEO_CHECK_INTERLACING] = interlacing;
    // Interlaced pictures look for line errors between lines of the same field.
    col[VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR] =
        interlacing > 0 ? r.luma_field_max : r.luma_frame_max;
    col[VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR] =
        (interlacing > 0 ? r.chroma_field_sum : r.chroma_frame_sum) / 2;
}

int64_t FieldOrderValue(const PlaneView& C, const PlaneView& Q) {
    if (C.empty() || Q.empty() || C.width != Q.width || C.height != Q.height) return 0;
    const int W = C.width, H = C.height;
    if (H < kFieldOrderMinHeight) return 0;
    const int n = (H - kFieldOrderMinHeight) / 2 + 1;
    auto rowDistance = [&](int cy, int qy) {
        const uint8_t* c = C.row8(cy);
        const uint8_t* q = Q.row8(qy);
        int64_t s = 0;
        for (int x = 0; x < W; ++x) s += ad(q[x], c[x]);
        return double(s) / W;
    };
    // Even rows against the previous picture's next row, odd rows against its row above.
    double a = 0, b = 0;
    for (int i = 0; i < n; ++i) {
        const int y = kFieldOrderFirstRow + 2 * i;
        a += rowDistance(y, y + 1);
        b += rowDistance(y + 1, y);
    }
    a /= n + kFieldOrderExtraRows;
    b /= n + kFieldOrderExtraRows;
    const double m = (a + b) / 2;
    if (m == 0) return 0;
    return int64_t(std::clamp(50.0 * (b - m) / m, -kFieldOrderLimit, kFieldOrderLimit));
}

double vqa_PerformInterlaceAndlineErrorChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformInterlaceAndlineErrorChecks",
                        {VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR, VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR,
                         VONTRIX_VIDEO_CHECK_INTERLACING});
    if (!step.runs()) return 0;
    LineScanWhat what;
    what.interlace = e.ModeWord(VONTRIX_VIDEO_CHECK_INTERLACING) != VQA_MODE_OFF;
    what.luma_lines =
        e.AnyMode({VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR, VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR});
    what.line_offset = e.m_levels.line_offset;
    const VqaBuffer* pic = slot.analysis8_ref;
    LineRecord rec;
    if (pic && pic->planes[0])
        rec = MeasureLineErrors(PlaneOf(*pic, 0), PlaneOf(*pic, 1), PlaneOf(*pic, 2), what);
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    LineErrorColumns(rec, cols);
    for (int id : {VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR, VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR,
                   VONTRIX_VIDEO_CHECK_INTERLACING})
        StoreColumn(e, slot, id, cols[id]);

    int64_t order = 0;
    if (cols[VONTRIX_VIDEO_CHECK_INTERLACING] > 0) {
        const AnalysisSlot* before = slot.window[1];
        const VqaBuffer* prev = before && before->has_picture ? before->analysis8_ref : nullptr;
        if (prev && prev->planes[0] && prev->frame_number + 1 == pic->frame_number)
            order = FieldOrderValue(PlaneOf(*pic, 0), PlaneOf(*prev, 0));
    }
    slot.result.columns[VONTRIX_VIDEO_CHECK_FIELD_ORDER] = order;
    return step.finish();
}
