// The decoding pipeline's use of the result writers and the colour tables: the video result
// stream of a run (made when the video analysis starts, filled as frames finish, flushed at
// the end) and the run's colour tables.
#pragma once

#include <cstdint>

#include "ColorTables.h"
#include "ResultFiles.h"

struct WorkerDecoder;
struct InputState;

namespace vontrix::worker {

// What the run's records say about its result files.
ResultRunInfo resultRunInfo(const WorkerDecoder* d);

// Creates the video result files of the run and is->video_results. Result 1, 0 when the run
// analyses no video, -1 when the record or index file cannot be made.
int OpenVideoResults(WorkerDecoder* d, InputState* is);

// Queues one finished frame (its 48 columns, in picture order) and writes a batch when more
// than 24 are queued. Returns WriteVideoResults' result, or 0 when nothing was written.
int QueueVideoResult(WorkerDecoder* d, InputState* is, const int64_t* columns,
                     const DeadPixelLookup& history = {});

// Writes what is still queued and frees the stream. Returns the last write's result.
int CloseVideoResults(WorkerDecoder* d, InputState* is, const DeadPixelLookup& history = {});

// The run's colour tables, built on the first converted frame above 8 bits (or by the chunk
// coordinator); empty before that.
ColorTables& RunColorTables();

// The coordinator's entry: builds the tables from the settings words and a bit depth.
void InitColorMatricesFromSettings(WorkerDecoder* d, int bit_depth);

}  // namespace vontrix::worker
