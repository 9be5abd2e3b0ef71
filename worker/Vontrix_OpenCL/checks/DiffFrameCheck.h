// DiffFrames (47): how far the brightest blocks of a picture stand out above black, from its
// DC image: the brightest block's level minus the mean level of all blocks above black, both
// in % of white.
#pragma once

#include <cstdint>

#include "PlaneView.h"

int64_t DiffFramesOf(const PlaneView& dcLuma);
