// A card port (or a capture file standing in for one) as the run's input: attaching, finding
// out whether it carries SDI (and which standard) or an ASI transport stream, preparing the SDI
// capture, and the reads of the custom I/O.
#pragma once

#include <cstdint>

#include "DektecDevice.h"

struct WorkerDecoder;
struct InputState;

// The read thread's check of the input: kDekTecSdiReady (98), kDekTecAsiFound (99),
// kErrorInvalidInputSignal (51) while no usable signal is there, kErrorCannotConnectToInputDevice
// (48, stored) when the card or port cannot be attached, kDekTecPortInUse (4104) when another
// process holds the port, or the kit's result when SDI reception cannot be set up (48 stored).
int32_t Check_DekTec_Input(WorkerDecoder* d, InputState* is);

// Finds SDI or ASI on the port, or reads the replay file's standard: *found 0/1, *detail the
// kit's result of the failed step (4240 when no SDI standard was found), *aux 0. Sets m_sdi_mode
// (table index, kSdiModeAsi, 0). Returns 0, or the kit's result of a failed set-up step.
int32_t DetectInputFormat(DektecDevice& device, int* found, int* detail, int* aux);

// Attaches and configures the input channel for SDI frame reception at the detected standard:
// 0, the kit's result, or -1 when no standard can be detected.
int32_t AttachToSdiInputChannel(DektecDevice& device);

// One read of the detected input: SDI moves one frame into the slot (*bytes its picture bytes,
// 0 when none was ready); ASI copies size bytes into the input ring. 0 or the source's result.
int32_t ReadInputData(DektecDevice& device, int32_t size, int32_t* bytes);
