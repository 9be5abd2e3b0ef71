// The run's colour tables as the decoding pipeline and the checks reach them.
#pragma once

#include "ColorTables.h"
#include "StreamColour.h"

struct WorkerDecoder;
struct InputState;

namespace vontrix::worker {

// The run's colour tables for pictures of a bit depth (8, 10, else 12), built on the first
// converted frame of that depth (or by the chunk coordinator); empty before that. Once built
// they stay as they are for the whole run: the engine threads read them without a lock.
ColorTables& RunColorTables(int bit_depth);

// The run's colour: the settings words, or the stream's tags where they leave it open. Chosen
// once per run (on the first converted frame, or here from the stream parameters, whichever
// comes first).
ColourChoice RunColourChoice(const WorkerDecoder* d, const InputState* is);

// The coordinator's entry: builds the tables from the settings words and a bit depth.
// Settings words that leave the colour to the stream follow the run's first frame, once it
// has come.
void InitColorMatricesFromSettings(WorkerDecoder* d, int bit_depth);
// The same for table codes (colour space 0-3, transfer 0-2) a chunk's results carry.
void InitColorMatricesFromCodes(WorkerDecoder* d, int color_space, int transfer, int bit_depth);

}  // namespace vontrix::worker
