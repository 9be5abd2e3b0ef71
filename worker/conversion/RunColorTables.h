// The run's colour tables as the decoding pipeline and the checks reach them.
#pragma once

#include "ColorTables.h"

struct WorkerDecoder;

namespace vontrix::worker {

// The run's colour tables, built on the first converted frame (or by the chunk
// coordinator); empty before that.
ColorTables& RunColorTables();

// The coordinator's entry: builds the tables from the settings words and a bit depth.
void InitColorMatricesFromSettings(WorkerDecoder* d, int bit_depth);

}  // namespace vontrix::worker
