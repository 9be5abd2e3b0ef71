// DV Format Artifacts: flat 8-pixel segments at block boundaries that stand apart from both
// sides for several examined rows, as DV dropouts leave them.
#pragma once

#include <cstdint>

#include "PlaneView.h"

// Column 12 of an 8-bit luma plane: runs of 4 matching examined rows, counted in the walk
// down each block-boundary column in turn (the run goes on from one column into the next).
int64_t MeasureDvArtifacts(const PlaneView& y);
