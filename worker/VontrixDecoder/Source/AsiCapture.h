// ASI input of a card port: the check that finds a transport stream on the port, and the
// port owner's reader that copies the stream into the machine's input ring, from where this
// run and every other project on the port demultiplex it.
#pragma once

#include <cstdint>

#include "DektecDevice.h"

struct InputState;

// The ASI check of a detection (attaches the channel when detection has not): *found 1 when
// 2 MiB of stream arrive within 5 s, and the port's format is then ASI, its run the writer
// of the input ring. 0; the kit's result of a failed set-up step; or kCardKitInUse when the
// ring carries another port (nothing found).
int32_t CheckAsiInput(DektecDevice& device, int* found, int* aux);

// Reads up to size bytes (at most 2 MiB) from the card into the input ring: the whole packets
// queued, or the next one within 1 s. The kit's result, *bytes the count copied (0 on
// failure, which stores error 52 in the project).
int32_t ReadInputDataAsi(DektecDevice& device, int32_t size, int32_t* bytes);

// The port owner's reader thread: registers the ring writer and copies blocks until the run
// is aborted or its read time-out strikes, then marks the end of the input. When the ring
// carries another port it stores error 56 and aborts the run.
int32_t read_dektec_buffer_thread(InputState* is);
