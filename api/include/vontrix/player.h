// Player settings of a project and the raw-input record, as the worker reads them at start.
// Keys are narrow project keys; every function returns VONTRIX_RESULT_OK (0), or
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND (14) when the key names no project.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/result_codes.h"

VONTRIX_EXTERN_C_BEGIN

// Largest delay a realtime input may build up, milliseconds (0: none allowed).
VONTRIX_EXPORT int32_t Vontrix_SetMaxRTDelay(const char* key, const uint32_t* delay_ms);
VONTRIX_EXPORT int32_t Vontrix_GetMaxRTDelay(const char* key, uint32_t* delay_ms);
// Whether a displaying run starts in full screen (0 or 1).
VONTRIX_EXPORT int32_t Vontrix_SetFullscreenMode(const char* key, const uint32_t* flag);
VONTRIX_EXPORT int32_t Vontrix_GetFullscreenMode(const char* key, uint32_t* flag);
// Master clock of a playing run: 0 audio, 1 video, other values external.
VONTRIX_EXPORT int32_t Vontrix_SetSyncMode(const char* key, const uint32_t* mode);
VONTRIX_EXPORT int32_t Vontrix_GetSyncMode(const char* key, uint32_t* mode);
// Copies the project's raw-input record out; the key may also be one of its sub-stream GUIDs.
VONTRIX_EXPORT int32_t Vontrix_GetRawInputParameter(const char* key, VontrixRawInputParameter* raw);

// A host renderer's three values, stored and returned in order.
VONTRIX_EXPORT int32_t Vontrix_SetRendererMode(const char* key, const uint32_t* first,
                                               const uint32_t* second, const uint32_t* third);
VONTRIX_EXPORT int32_t Vontrix_GetRendererMode(const char* key, uint32_t* first, uint32_t* second,
                                               uint32_t* third);
// The host's window of video output index (0 to 19); the key may also be a sub-stream GUID.
// Setting marks the output changed; getting reports and clears that mark. 6 for an index
// outside 0..19, a missing record or (set) a negative first value.
VONTRIX_EXPORT int32_t Vontrix_SetVideoOutput(const char* key, const VontrixVideoOutput* output,
                                              int32_t index);
VONTRIX_EXPORT int32_t Vontrix_GetVideoOutput(const char* key, VontrixVideoOutput* output,
                                              uint32_t* changed, int32_t index);

VONTRIX_EXTERN_C_END
