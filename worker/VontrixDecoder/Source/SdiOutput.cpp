#include "SdiOutput.h"

#include "platform/CardKit.h"

int32_t OpenSdiOutput(WorkerDecoder*) { return vontrix::platform::kCardKitNotSupported; }
