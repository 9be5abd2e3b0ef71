// The process-shared project table: library set-up and slot lookup.
// Every process that loads the library shares one table of 40 project slots; a project is
// named by its key, a narrow text compared over at most 40 characters.
#pragma once

#include <cstdint>

#include "vontrix/export.h"
#include "vontrix/result_codes.h"

VONTRIX_EXTERN_C_BEGIN

// Sets the installation folder and test-starts the worker program "VontrixConsole" from it.
// install_dir: wide text buffer of at least 512 characters, read and written; empty means the
// current folder. On return it holds the folder as used, ending with a separator.
// Result 0; 4 when the library file or the worker program is missing; 15 when the worker could
// not be started. On 4 (worker missing) and 15 the table offers no slots until a later call
// succeeds.
VONTRIX_EXPORT VONTRIX_RESULT Vontrix_Init_DLL(char16_t* install_dir);

// Index (0 to 39) of the slot holding the key, or -1. match_sub_streams 1 also matches the
// project's audio program GUID, first audio sub-stream GUID and video sub-stream GUID.
VONTRIX_EXPORT int32_t Vontrix_FindProjectSlot(const char* key, int32_t match_sub_streams);

// Frees the slot holding the key (all its bytes become zero). Result 0, or 14.
VONTRIX_EXPORT VONTRIX_RESULT Vontrix_ClearProjectSlot(const char* key);

// Frees the slot holding the key under the global lock. Result 0, or 14.
VONTRIX_EXPORT VONTRIX_RESULT Vontrix_Free_Project(const char* key);

// 0 when a slot holds the key; 14 when none does or the key is empty.
VONTRIX_EXPORT VONTRIX_RESULT Vontrix_IsProjectOpened(const char* key);

VONTRIX_EXTERN_C_END
