// Blanking: black rows at the top and bottom and black columns at the left and right of a
// picture, with Letter Box and Pillar Box as shares of the picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "PlaneView.h"

struct BlankingCounts {
    int32_t top = 0;  // rows
    int32_t bottom = 0;
    int32_t left = 0;  // columns
    int32_t right = 0;
};

constexpr float kBlankingDarkShare = 0.95f;  // of a row or column, for it to be black
constexpr int kBlankingGapTolerance = 2;     // non-black rows (columns) passed before a count ends

// The rule of every path: from both edges inwards, each count grows with every black row
// (column) until more than two non-black ones have been passed. `rowDark(y)` and
// `colDark(x)` give the dark pixel counts of a row and of a column (its first height - 1
// rows), so a device that reads back these counts finishes with the same rule.
template <typename RowDark, typename ColumnDark>
BlankingCounts FinishBlanking(int width, int height, RowDark rowDark, ColumnDark colDark) {
    BlankingCounts c;
    const int64_t r = std::lround(float(width) * kBlankingDarkShare);
    const int64_t cl = std::lround(float(height) * kBlankingDarkShare);
    for (int k = 0; k < height / 2; ++k) {
        const int slack = k - kBlankingGapTolerance;
        if (c.top < slack && c.bottom < slack) break;
        if (c.top >= slack && rowDark(k) > r) ++c.top;
        if (c.bottom >= slack && rowDark(height - 1 - k) > r) ++c.bottom;
    }
    for (int m = 0; m < width / 2; ++m) {
        const int slack = m - kBlankingGapTolerance;
        if (c.left < slack && c.right < slack) break;
        if (c.left >= slack && colDark(m) > cl) ++c.left;
        if (c.right >= slack && colDark(width - 1 - m) > cl) ++c.right;
    }
    return c;
}

// The counts of an 8-bit luma plane; a pixel is dark below `blackLevel`.
BlankingCounts MeasureBlanking(const PlaneView& y, int blackLevel);

// Columns 38 to 43.
void BlankingColumns(const BlankingCounts& c, int width, int height, int64_t* columns);
