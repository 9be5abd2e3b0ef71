// The run's colour tables as the decoding pipeline and the checks reach them.
#pragma once

#include "ColorTables.h"

struct WorkerDecoder;

namespace vontrix::worker {

// The run's colour tables for pictures of a bit depth (8, 10, else 12), built on the first
// converted frame of that depth (or by the chunk coordinator); empty before that. Once built
// they stay as they are for the whole run: the engine threads read them without a lock.
ColorTables& RunColorTables(int bit_depth);

// The coordinator's entry: builds the tables from the settings words and a bit depth.
void InitColorMatricesFromSettings(WorkerDecoder* d, int bit_depth);

}  // namespace vontrix::worker
