// Gamut Error: the share of pixels whose luma, red, green or blue sample lies outside the
// legal range, on the Y/R/G/B planes (low-pass filtered when the project asks for it).
#pragma once

#include <cstdint>

#include "PlaneView.h"

struct GamutLimits {
    int32_t low = 5;  // a sample is legal when low <= sample <= high
    int32_t high = 246;
};

// Limits at 8, 10 or (any other depth) 12 bits.
GamutLimits GamutLimitsOf(int bitDepth);

// What a row gives; summed over the rows.
struct GamutCounts {
    int64_t out_of_gamut = 0;  // pixels with at least one sample out of range
    int64_t visited = 0;
};

// One row of the four planes (columns 4 .. width - 5).
GamutCounts MeasureGamutRow(const PlaneView planes[4], int row, const GamutLimits& limits);

// Rows 4 .. height - 5 of the four planes (a fixed 4-pixel border is left out).
GamutCounts MeasureGamut(const PlaneView planes[4], const GamutLimits& limits);

// Column 33.
int64_t GamutErrorColumn(const GamutCounts& c);
