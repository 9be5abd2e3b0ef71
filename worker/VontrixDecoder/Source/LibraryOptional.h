// Library functions the worker asks for settings that have defaults of their own (sync mode,
// full screen, realtime delay, raw input). Each answers non-zero when the library does not
// give the value, so the caller keeps its default.
#pragma once

#include <cstdint>

struct VontrixRawInputParameter;

int32_t WorkerGetSyncMode(const char* key, int32_t* mode);
int32_t WorkerGetFullscreenMode(const char* key, int32_t* flag);
int32_t WorkerGetMaxRTDelay(const char* key, int32_t* delay_ms);
int32_t WorkerGetRawInputParameter(const char* key, VontrixRawInputParameter* raw);
