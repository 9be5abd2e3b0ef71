// ASI input of a card port: the check that finds a transport stream on the port, and the
// port owner's reader that copies the stream into the machine's input ring, from where this
// run and every other project on the port demultiplex it.
#pragma once

#include <cstdint>

#include "DektecDevice.h"

struct InputState;

// The ASI check of a detection (channel detached): *found 1 when a stream arrives; 0, or the
// kit's result of a failed set-up step.
int32_t CheckAsiInput(DektecDevice& device, int* found, int* aux);

// Reads one block of size bytes from the card into the input ring: the kit's result, *bytes
// the count copied (0 on failure).
int32_t ReadInputDataAsi(DektecDevice& device, int32_t size, int32_t* bytes);

// The port owner's reader thread: registers the ring writer and copies blocks until the run
// is aborted or its read time-out strikes, then marks the end of the input.
int32_t read_dektec_buffer_thread(InputState* is);
