// Entry of the worker program and the end of a decoding run.
#pragma once

#include "InputState.h"

constexpr int kExitOnTerminateSignal = 123;

// One decoding run or one-shot job for the project key; returns when the run is over.
void decoder_main(const char* key);

// Exit sequence of a decoding run: closes the input and tells the library the worker is
// gone. With a status other than 0 the process ends with it.
int do_exit(InputState* is, int status);
