// Line errors (single lines that break the vertical smoothness), interlacing (comb rows) and
// field order of one 8-bit picture.
#pragma once

#include <cstdint>

#include "PlaneView.h"

// What one row gives, as a device kernel would write it per row; the host keeps the
// interlacing rows above the report limit and the largest line shares per plane.
struct LineRowRecord {
    int32_t interlace_share = 0;  // luma comb share of the row, percent of the luma width
    int32_t luma_field = 0;       // field-line share (lines two apart)
    int32_t luma_frame = 0;       // frame-line share (neighbouring lines)
    int32_t cb_field = 0;         // chroma shares kept per plane, so that a row-wise
    int32_t cb_frame = 0;         // reduction gives the same result however the
    int32_t cr_field = 0;         // largest values of Cb and Cr fall into rows
    int32_t cr_frame = 0;
};

// The picture's line record, reduced over all rows.
struct LineRecord {
    int64_t interlace_sum = 0;   // shares of the rows above the report limit
    int64_t interlace_rows = 0;  // those rows
    int64_t luma_field_max = 0;
    int64_t chroma_field_sum = 0;  // largest Cb share / 2 + largest Cr share / 2
    int64_t luma_frame_max = 0;
    int64_t chroma_frame_sum = 0;
};

struct LineScanWhat {
    bool interlace = false;   // comb rows in luma
    bool luma_lines = false;  // line errors in luma
    int32_t line_offset = 4;  // rows left out at top and bottom (at least 4)
};

// Scans one row of each plane (rows y - 4 .. y + 4 must exist); every share is of the luma
// width, the chroma planes' too.
LineRowRecord ScanLineRow(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, int row,
                          const LineScanWhat& what);

// Folds one row's record into the picture's record.
void AddLineRow(LineRecord& record, const LineRowRecord& row);

// The picture's record from the rows first .. end - 1 (`rowAt(y)` gives a row's record): the
// rows fold in as AddLineRow says; per chroma plane the largest shares, halved once the plane
// is done. A device that gives the rows' records finishes with the same rule.
template <typename RowAt>
LineRecord MergeLineRows(int first, int end, RowAt rowAt) {
    LineRecord rec;
    int32_t cbField = 0, cbFrame = 0, crField = 0, crFrame = 0;
    for (int y = first; y < end; ++y) {
        const LineRowRecord row = rowAt(y);
        AddLineRow(rec, row);
        cbField = cbField > row.cb_field ? cbField : row.cb_field;
        cbFrame = cbFrame > row.cb_frame ? cbFrame : row.cb_frame;
        crField = crField > row.cr_field ? crField : row.cr_field;
        crFrame = crFrame > row.cr_frame ? crFrame : row.cr_frame;
    }
    rec.chroma_field_sum = cbField / 2 + crField / 2;
    rec.chroma_frame_sum = cbFrame / 2 + crFrame / 2;
    return rec;
}

// Every examined row of the picture.
LineRecord MeasureLineErrors(const PlaneView& y, const PlaneView& cb, const PlaneView& cr,
                             const LineScanWhat& what);

// Columns 13, 14 and 15 (16 is left to the field order).
void LineErrorColumns(const LineRecord& r, int64_t* columns);

// Field order, -50..50, from the Y planes of this picture and the one before; 0 without a
// previous picture of the same size or for pictures of 120 lines or fewer.
int64_t FieldOrderValue(const PlaneView& current, const PlaneView& previous);
