// The process-shared project table: library set-up and slot lookup.
// Every process that loads the library shares one table of 40 project slots; a project is
// named by its key, a narrow text compared over at most 40 characters.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/result_codes.h"

VONTRIX_EXTERN_C_BEGIN

// Sets the installation folder and test-starts the worker program "VontrixConsole" from it.
// install_dir: wide text buffer of at least 512 characters, read and written; empty means the
// current folder. On return it holds the folder as used, ending with a separator.
// Returns VONTRIX_RESULT_OK when the worker started (the table offers its 40 slots);
// VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY when the library file or the worker program is
// missing; VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS when the worker could not be started, or
// when this process has no table (its shared objects belong to another user or are open to
// others, or the attach gate stayed locked: a line on standard error names the object).
// Without a started worker the table offers no slots until a later call succeeds.
VONTRIX_EXPORT int32_t Vontrix_Init_DLL(char16_t* install_dir);

// Returns the index (0 to 39) of the lowest slot holding the key (compared over 40
// characters), or -1 when none does or the key is empty. match_sub_streams 1 also matches the
// project's audio program GUID, first audio sub-stream GUID and video sub-stream GUID.
VONTRIX_EXPORT int32_t Vontrix_FindProjectSlot(const char* key, int32_t match_sub_streams);

// Frees the slot holding the key (all its bytes become zero), without the global lock.
// Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when no slot holds the key.
VONTRIX_EXPORT int32_t Vontrix_ClearProjectSlot(const char* key);

// Frees the slot holding the key under the global lock; the worker calls it when a run that
// owns its slot ends. Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when no
// slot holds the key.
VONTRIX_EXPORT int32_t Vontrix_Free_Project(const char* key);

// Returns VONTRIX_RESULT_OK when a slot holds the key (own key only),
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when none does or the key is empty.
VONTRIX_EXPORT int32_t Vontrix_IsProjectOpened(const char* key);

VONTRIX_EXTERN_C_END
