// The process's video frame rate, 25 frames per second until set.
#pragma once

#include "FrameRate.h"

// code 0 sets 25.0, any other code its frames per second
void video_set_frame_rate(Cb::FrameRate rate);
// frames per second
double video_get_frame_rate();
