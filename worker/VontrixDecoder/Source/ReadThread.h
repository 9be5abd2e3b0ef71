// Opening the input and the reading thread that demultiplexes it into the packet queues.
#pragma once

#include "InputState.h"

// Error codes the reading thread stores in the project.
enum ReadThreadError : int {
    kErrorOpeningInput = 7,
    kErrorFindingStreamInfo = 9,
    kErrorNoVideoOrAudio = 13,
    kErrorPrematureEnd = 39,
};

InputState* stream_open(const AVInputFormat* iformat);
void read_thread(InputState* is);
void route_packet(InputState* is, AVPacket* pkt, bool in_segment);
void stream_close(InputState* is);

// 1 when the input is a live stream.
int input_is_realtime(AVFormatContext* ic);
// Interrupt callback of every format context of the run.
int decode_interrupt_callback(void* ctx);
