// Digital Betacam Channel Condition Errors: the alternating-pixel pattern of a failing
// channel (odd and even samples forming two smooth but far-apart sequences).
#pragma once

#include <cstdint>

#include "PlaneView.h"

// Column 11 of an 8-bit luma plane. The counters run over the positions column by column
// (rows in order within a column) without reset.
int64_t MeasureDigiBetaErrors(const PlaneView& y);
