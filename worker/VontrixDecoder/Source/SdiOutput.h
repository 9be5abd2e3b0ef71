// Play-out of the worker's pictures on an SDI output port of a card, driven by the display
// step: the output opens at the first picture, each picture is scaled to the output format and
// written as often as the rate fit says.
#pragma once

#include <cstdint>

struct WorkerDecoder;
struct InputState;
struct AVFrame;

// 0 when the output is (or already was) attached, else the kit's result (errors 47 and 49
// stored).
int32_t OpenSdiOutput(WorkerDecoder* d);
