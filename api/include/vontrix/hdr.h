// HDR and CIE results of a project's video stream: the worker stores them once at the end of
// its analysis, the service reads them back.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"

VONTRIX_EXTERN_C_BEGIN

// Stores the 240-byte record in the project of key. Results VONTRIX_RESULT_OK;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when no project has the key; a null record stores nothing
// and gives VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_SetHdrStreamResults(const char* key,
                                                   const VontrixHdrStreamResults* results);
// Copies the stored record out (all zero before the worker stored one). Results
// VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND.
VONTRIX_EXPORT int32_t Vontrix_GetHdrStreamResults(const char* key,
                                                   VontrixHdrStreamResults* results);

VONTRIX_EXTERN_C_END
