// Reading the project's records and deriving the run settings of one worker run.
#pragma once

#include <string>

#include "WorkerDecoder.h"

// Reads the project's records and derives the run settings. Returns the new InputState, or
// none when the run ends here (records not found, device or GPU scan).
InputState* InitDecoder(WorkerDecoder* d, const char* key);

// Input kind and run settings; 0.
int vontrix_is_DPX_frame_input(WorkerDecoder* d, InputState* is);

// Marks the used still-image entries; 1 when at least one is set.
int vontrix_reorder_still_images(WorkerDecoder* d, VontrixStillImageDetails* still);

// Picture-queue length, analysis groups and threads per group of a performance priority.
struct PriorityProfile {
    int picture_queue_length;
    int analysis_groups;
    int threads_per_group;
};
PriorityProfile priority_profile(int performance_priority, bool analyse_video);

std::string Utf16ToUtf8(const char16_t* text, size_t max_units);
