// The analysis output thread's frame stores: images of frames on which a threshold rule
// starts an event, and the stream's runtime thumbnail every n-th frame.
#pragma once

#include <cstdint>
#include <string>

#include "InputState.h"
#include "vontrix/thresholds.h"

struct WorkerDecoder;

// Event state of a run: per rule, 0 while the rule does not hold, else the number of
// consecutive frames on which it held plus one; and the events started so far.
struct EventFrameState {
    int32_t counters[VONTRIX_MAX_THRESHOLD_ENTRIES] = {};
    int64_t events_started = 0;
};

// What a chunk run puts after the video result name of its event images ("_sub_N"), so that
// chunks never store over each other's images under their own frame numbers.
std::string ChunkImagePrefix(int chunk_index);

// Evaluates the project's rules on the entry's 48 result columns; a rule that starts to hold
// is a new event, and the frame's images are stored while the run has stored fewer event
// frames than the project allows. 1 when the frame was stored, else 0.
int check_for_event_frame_store(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);

// Stores the stream's thumbnail ("_Thumb", full mode) from every frame whose number is a
// multiple of the project's interval + 1; interval 0 or less, or a single-frame run: none.
// 1 when stored, else 0.
int check_for_runtime_thumb_store(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);
