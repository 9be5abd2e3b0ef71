// Options of network and HTTP inputs, and the choice of the streams a project names.
#pragma once

#include "WorkerDecoder.h"

// Protocols an input may use (and the ones these need beneath them).
extern const char* const kProtocolWhitelist;

int SetHttpInputOptions(WorkerDecoder* d, InputState* is, AVFormatContext* ic);
int SetStreamingInputOptions(WorkerDecoder* d, InputState* is, AVFormatContext* ic);
int SelectStreamByKey(WorkerDecoder* d, AVFormatContext* ic, const char* key, int audio_slot);
int SelectStreamsByKey(WorkerDecoder* d, AVFormatContext* ic);
