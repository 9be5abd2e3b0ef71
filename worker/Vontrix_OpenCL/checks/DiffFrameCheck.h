// DiffFrames (47): how far the brightest blocks of a picture stand out above black, from its
// DC image: the brightest block's level minus the mean level of all blocks above black, both
// in % of white.
#pragma once

#include <cstdint>

#include "PlaneView.h"

int64_t DiffFramesOf(const PlaneView& dcLuma);

// The value from the brightest block's level, the sum of the levels above black and their count.
int64_t DiffFramesOfSums(int64_t largest, int64_t sum, int64_t count);
