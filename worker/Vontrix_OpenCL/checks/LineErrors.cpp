#include "LineErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "opencl/GpuChecks.h"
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
// grows where `grow` is; where `hold` fails, the run is added to the row total and restarts.
// An open run at the row end is kept only from kEndRunMin on. So the total is the count of
// hold & grow over the row, less the open run when that is short. The row is taken in chunks:
// each chunk gives its count and whether hold failed in it, in byte lanes; only the chunk with
// the last failure is looked at pixel by pixel.
constexpr int kChunk = 128;  // pixels; a chunk's count fits a byte

struct RuleSum {
    uint32_t all = 0;    // pixels where both hold
    uint32_t since = 0;  // of those, in the chunks after the last chunk with a failure
    int last_break_chunk = -1;

    void add(int x0, uint8_t breaks, uint8_t count) {
        all += count;
        if (breaks) {
            last_break_chunk = x0;
            since = 0;
        } else {
            since += count;
        }
    }
    // `hold(x)`, `grow(x)` of single pixels, for the chunk with the last failure.
    template <typename Hold, typename Grow>
    int32_t total(int w, Hold hold, Grow grow) const {
        uint32_t open = since;
        if (last_break_chunk >= 0) {
            int x = std::min(last_break_chunk + kChunk, w) - 1;
            for (; x >= last_break_chunk && hold(x); --x) open += grow(x);
        } else {
            open = all;
        }
        return int32_t(all - (open < kEndRunMin ? open : 0));
    }
};

// The rows a scan reads around row y.
struct Rows {
    const uint8_t *m4, *m2, *m1, *r0, *p1, *p2, *p4;
    Rows(const PlaneView& p, int y)
        : m4(p.row8(y - 4)),
          m2(p.row8(y - 2)),
          m1(p.row8(y - 1)),
          r0(p.row8(y)),
          p1(p.row8(y + 1)),
          p2(p.row8(y + 2)),
          p4(p.row8(y + 4)) {}

    // Comb: rows above and below agree, this row stands out from both; the run grows where
    // the row two below agrees with this one too.
    uint8_t combHold(int x) const {
        return uint8_t((AbsDiff8(m1[x], p1[x]) < kSmooth) & (AbsDiff8(r0[x], m1[x]) > kBreak) &
                       (AbsDiff8(p1[x], r0[x]) > kBreak));
    }
    uint8_t combGrow(int x) const { return uint8_t(AbsDiff8(p2[x], r0[x]) < kSmooth); }
    // A line error: the two rows on each side (two apart for a field line, neighbouring for a
    // frame line) agree among themselves and across, and this row differs from the near row
    // on both sides.
    static uint8_t lineHold(uint8_t fu, uint8_t nu, uint8_t nd, uint8_t fd) {
        return uint8_t((AbsDiff8(nu, fu) < kSmooth) & (AbsDiff8(nd, fd) < kSmooth) &
                       (AbsDiff8(nd, nu) < kSmooth));
    }
    static uint8_t lineGrow(uint8_t nu, uint8_t r, uint8_t nd) {
        return uint8_t((AbsDiff8(r, nu) > kBreak) & (AbsDiff8(nd, r) > kBreak));
    }
    uint8_t fieldHold(int x) const { return lineHold(m4[x], m2[x], p2[x], p4[x]); }
    uint8_t fieldGrow(int x) const { return lineGrow(m2[x], r0[x], p2[x]); }
    uint8_t frameHold(int x) const { return lineHold(m2[x], m1[x], p1[x], p2[x]); }
    uint8_t frameGrow(int x) const { return lineGrow(m1[x], r0[x], p1[x]); }
};

struct RowTotals {
    int32_t comb = 0, field = 0, frame = 0;
};

// Inlined into each vector-width version below.
template <bool Comb, bool Lines>
__attribute__((always_inline)) inline RowTotals scanRow(const Rows& r, int w) {
    RuleSum comb, field, frame;
    for (int x0 = 0; x0 < w; x0 += kChunk) {
        const int n = std::min(kChunk, w - x0);
        uint8_t cb = 0, cc = 0, fb = 0, fc = 0, lb = 0, lc = 0;
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            if constexpr (Comb) {
                const uint8_t h = r.combHold(x);
                cb |= h ^ 1;
                cc += h & r.combGrow(x);
            }
            if constexpr (Lines) {
                const uint8_t hf = r.fieldHold(x), hl = r.frameHold(x);
                fb |= hf ^ 1;
                fc += hf & r.fieldGrow(x);
                lb |= hl ^ 1;
                lc += hl & r.frameGrow(x);
            }
        }
        comb.add(x0, cb, cc);
        field.add(x0, fb, fc);
        frame.add(x0, lb, lc);
    }
    RowTotals t;
    if constexpr (Comb)
        t.comb = comb.total(
            w, [&](int x) { return r.combHold(x); }, [&](int x) { return r.combGrow(x); });
    if constexpr (Lines) {
        t.field = field.total(
            w, [&](int x) { return r.fieldHold(x); }, [&](int x) { return r.fieldGrow(x); });
        t.frame = frame.total(
            w, [&](int x) { return r.frameHold(x); }, [&](int x) { return r.frameGrow(x); });
    }
    return t;
}

VQA_HOT_LOOP RowTotals scanComb(const Rows& r, int w) { return scanRow<true, false>(r, w); }
VQA_HOT_LOOP RowTotals scanLines(const Rows& r, int w) { return scanRow<false, true>(r, w); }
VQA_HOT_LOOP RowTotals scanBoth(const Rows& r, int w) { return scanRow<true, true>(r, w); }

int32_t share(int32_t total, int lumaWidth) {
    return lumaWidth > 0 ? int32_t(int64_t(total) * 100 / lumaWidth) : 0;
}

bool rowInPlane(const PlaneView& p, int y) { return !p.empty() && y >= 4 && y + 4 < p.height; }

}  // namespace

LineRowRecord ScanLineRow(const PlaneView& Y, const PlaneView& cb, const PlaneView& cr, int y,
                          const LineScanWhat& what) {
    LineRowRecord r;
    const int lumaWidth = Y.width;
    if (rowInPlane(Y, y) && (what.interlace || what.luma_lines)) {
        const Rows rows(Y, y);
        const RowTotals t = what.interlace && what.luma_lines ? scanBoth(rows, Y.width)
                            : what.interlace                  ? scanComb(rows, Y.width)
                                                              : scanLines(rows, Y.width);
        r.interlace_share = share(t.comb, lumaWidth);
        r.luma_field = share(t.field, lumaWidth);
        r.luma_frame = share(t.frame, lumaWidth);
    }
    if (rowInPlane(cb, y)) {
        const RowTotals t = scanLines(Rows(cb, y), cb.width);
        r.cb_field = share(t.field, lumaWidth);
        r.cb_frame = share(t.frame, lumaWidth);
    }
    if (rowInPlane(cr, y)) {
        const RowTotals t = scanLines(Rows(cr, y), cr.width);
        r.cr_field = share(t.field, lumaWidth);
        r.cr_frame = share(t.frame, lumaWidth);
    }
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
    if (Y.empty()) return LineRecord{};
    const RowRange rows = AnalysedRows(Y.height, std::max(4, what.line_offset));
    return MergeLineRows(rows.first, rows.end,
                         [&](int y) { return ScanLineRow(Y, cb, cr, y, what); });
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
    if (pic && pic->planes[0] && !(step.onGpu() && GpuMeasureLineErrors(e, slot, *pic, what, rec)))
        rec = MeasureLineErrors(PlaneOf(*pic, 0), PlaneOf(*pic, 1), PlaneOf(*pic, 2), what);
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    LineErrorColumns(rec, cols);
    for (int id : {VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR, VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR,
                   VONTRIX_VIDEO_CHECK_INTERLACING})
        StoreColumn(e, slot, id, cols[id]);

    int64_t order = 0;
    if (cols[VONTRIX_VIDEO_CHECK_INTERLACING] > 0) {
        const AnalysisSlot* before = PictureBefore(slot, 1);
        const VqaBuffer* prev = before ? before->analysis8_ref : nullptr;
        if (prev && prev->planes[0] && prev->frame_number + 1 == pic->frame_number)
            order = FieldOrderValue(PlaneOf(*pic, 0), PlaneOf(*prev, 0));
    }
    slot.result.columns[VONTRIX_VIDEO_CHECK_FIELD_ORDER] = order;
    return step.finish();
}
