// Freeze (how still a picture is against the one before) and TemporalComplexity (how much it
// changed), both 0..100, from the 8-bit luma of two consecutive pictures.
#pragma once

#include <cstdint>

#include "PlaneView.h"

struct FreezeStatistics {
    int64_t pixel_count = 0;         // N: positions compared
    int64_t signed_sum = 0;          // S: sum of current - previous
    int64_t absolute_sum = 0;        // A: sum of |current - previous|
    int64_t largest_difference = 0;  // M
};

// Differences beyond this switch the measure from the signed to the absolute sum.
constexpr int kFreezeSignedSumLimit = 40;

// Compares the analysed region (line offset rows left out at top and bottom). Pictures of
// different sizes compare their common part.
FreezeStatistics MeasureFreeze(const PlaneView& current, const PlaneView& previous, int lineOffset);

// Columns 8 and 29.
void FreezeColumns(const FreezeStatistics& s, int64_t* columns);
