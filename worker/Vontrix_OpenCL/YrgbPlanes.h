// The Y/R/G/B planes of a 4:4:4 analysis picture through the colour lookup tables.
#pragma once

#include "CpuGpuAnalyzer.h"
#include "VqaBuffer.h"

// Y' = Y; R and B = the Cr and Cb offsets plus Y, clamped; G = (weight of Y - weight of R -
// weight of B) / 10,000, clamped; every value at most the output's maximum - 1.
void YrgbPlanes(const ColorLookupView& lut, const VqaBuffer& analysis, VqaBuffer& out);
