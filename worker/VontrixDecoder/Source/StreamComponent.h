// Opening and closing a stream's decoder, and the video decoding thread.
#pragma once

#include "InputState.h"

// Decoder for a stream: "libopenjpeg" for JPEG 2000, else the one of its codec id.
const AVCodec* choose_decoder(const AVCodecParameters* par);
// Opens a decoder context for the stream with the run's options; 0 or a negative error.
int open_stream_decoder(InputState* is, AVStream* st, AVCodecContext** out);
int stream_component_open(InputState* is, int stream_index);
void stream_component_close(InputState* is, int stream_index);
// One decoded frame from videoq: 1 with a frame, 0 without, -1 when the queue is aborted.
int decode_video_frame(InputState* is, AVFrame* frame, int* serial);
