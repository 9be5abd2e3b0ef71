// Raw pictures as the run's input: the "rawvideo" demuxer set to the project's raw picture
// size, pixel format and rate.
#pragma once

#include "InputState.h"
#include "WorkerDecoder.h"

// Configures the raw-video input from the run's copy of the raw-input record: the input format of
// is, the demuxer options and d->vontrix.raw_frame_bytes. 0, or a negative FFmpeg error (an unknown
// pixel format or a size of 0 is refused).
int SetRawCodecInputParameter(WorkerDecoder* d, InputState* is, AVDictionary** opts);
