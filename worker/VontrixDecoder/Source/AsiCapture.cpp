#include "AsiCapture.h"

int32_t CheckAsiInput(DektecDevice&, int* found, int* aux) {
    *found = 0;
    *aux = 0;
    return 0;
}

int32_t ReadInputDataAsi(DektecDevice&, int32_t, int32_t* bytes) {
    *bytes = 0;
    return vontrix::platform::kCardKitNotSupported;
}

int32_t read_dektec_buffer_thread(InputState*) { return vontrix::platform::kCardKitNotSupported; }
