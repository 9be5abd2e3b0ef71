// Declared weak here (this file does not see the library's header), so that the worker still
// links and runs against a library that lacks one of them.
#include "LibraryOptional.h"

extern "C" {
int32_t Vontrix_GetSyncMode(const char* key, int32_t* mode) __attribute__((weak));
int32_t Vontrix_GetFullscreenMode(const char* key, int32_t* flag) __attribute__((weak));
int32_t Vontrix_GetMaxRTDelay(const char* key, int32_t* delay_ms) __attribute__((weak));
int32_t Vontrix_GetRawInputParameter(const char* key, VontrixRawInputParameter* raw)
    __attribute__((weak));
}

int32_t WorkerGetSyncMode(const char* key, int32_t* mode) {
    return Vontrix_GetSyncMode ? Vontrix_GetSyncMode(key, mode) : -1;
}

int32_t WorkerGetFullscreenMode(const char* key, int32_t* flag) {
    return Vontrix_GetFullscreenMode ? Vontrix_GetFullscreenMode(key, flag) : -1;
}

int32_t WorkerGetMaxRTDelay(const char* key, int32_t* delay_ms) {
    return Vontrix_GetMaxRTDelay ? Vontrix_GetMaxRTDelay(key, delay_ms) : -1;
}

int32_t WorkerGetRawInputParameter(const char* key, VontrixRawInputParameter* raw) {
    return Vontrix_GetRawInputParameter ? Vontrix_GetRawInputParameter(key, raw) : -1;
}
