// Noise (high-frequency energy of the 8 x 8 DCT coefficients) and its edge twin in
// RESERVED_6, from the DCT picture of luma.
#pragma once

#include <cstdint>

#include "PlaneView.h"

struct DctNoiseCounts {
    int64_t high = 0;         // h: high-frequency coefficients above the threshold
    int64_t high_tested = 1;  // th
    int64_t edge = 0;         // e: masked first-row coefficients of 16 or more
    int64_t edge_tested = 1;  // tm
};

// The 16 x 16 areas at rows and columns 16, 32, ... inside a 16-pixel margin; nothing for
// pictures of 32 rows or columns or fewer.
DctNoiseCounts MeasureDctNoise(const PlaneView& dct);

// Columns 28 and 37.
void DctNoiseColumns(const DctNoiseCounts& c, int64_t* columns);
