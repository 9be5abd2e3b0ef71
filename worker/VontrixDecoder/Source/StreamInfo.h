// Stream information: container, size, duration, time code, programmes and one stream
// entry per video or audio stream, with the project's sub-stream keys kept when the input is
// the one the project was created for.
#pragma once

#include "WorkerDecoder.h"

int GetStreamInfo(WorkerDecoder* d, InputState* is);
int vontrix_get_stream_info(WorkerDecoder* d, AVFormatContext* ic, InputState* is, int stream_index,
                            int program);
void fill_codec_info(WorkerDecoder* d, AVStream* st, InputState* is, int entry, int program);
// Parses "h:m:s:f" (or "h:m:s;f") into four numbers; false when it is not such a text.
bool parse_timecode(const char* text, int out[4]);
