// Test Pattern (colour bars, 0/25/50/75/100) and Color Frames (pictures of one flat colour,
// 0..100) from colour histograms of the Y/R/G/B planes.
#pragma once

#include <cstdint>

#include "PlaneView.h"

constexpr int kHistogramBins = 256;  // on an 8-bit scale

// Region and band histograms of Y, R, G, B (in this order) with the colour flags of the band.
struct PatternHistograms {
    int64_t region[4][kHistogramBins] = {};
    int64_t band[4][kHistogramBins] = {};
    int64_t region_pixels = 0;
    int64_t band_pixels = 0;
    uint32_t colour_flags = 0;  // bit per colour of the band: yellow, white, magenta, red,
                                // cyan, green, blue
};

// Histograms of the analysed rows (line offset rows left out at top and bottom) and of the
// five-row band at a quarter of the height; samples deeper than 8 bits are shifted down.
void MeasurePatternHistograms(const PlaneView planes[4], int bitDepth, int lineOffset,
                              PatternHistograms& h);

// Columns 34 (Test Pattern) and 35 (Color Frames).
void TestPatternColumns(const PatternHistograms& h, int64_t* columns);
