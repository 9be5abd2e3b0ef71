// Small utilities shared by the library, the worker and hosts: text conversion, GUID keys,
// path separators, the library's own name, the global lock's wait and the project log.
// Narrow texts are UTF-8; wide texts are UTF-16 (char16_t).
#pragma once

#include <stdint.h>

#include "vontrix/export.h"

VONTRIX_EXTERN_C_BEGIN

// Converts a narrow text to a new wide "system string" (length-prefixed, zero-terminated).
// Free it with Vontrix_FreeSystemString. An empty text gives an empty string; null gives null.
VONTRIX_EXPORT char16_t* AnsiToUnicode(const char* text);

// Frees a string returned by AnsiToUnicode; null is ignored.
VONTRIX_EXPORT void Vontrix_FreeSystemString(char16_t* text);

// Converts a wide text to a new zero-terminated narrow text, freed by the caller with free().
// Null gives null; an empty text gives a one-byte empty string.
VONTRIX_EXPORT char* UnicodeToAnsi(const char16_t* text);

// Writes a new random GUID as 36 lower-case characters 8-4-4-4-12 and a terminating zero
// into buffer (at least 37 bytes). Returns VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t CreateNewGUID(char* buffer);

// Copy the key of the project started last out of / into the shared header (40 bytes).
// Return 0.
VONTRIX_EXPORT int32_t GetDebugGUID(char* buffer);
VONTRIX_EXPORT int32_t SetDebugGUID(const char* buffer);

// Makes a path end with a separator, in place: a path holding backslashes gets one appended
// (two when its last backslash follows another), then one holding forward slashes gets one
// "/" appended (two when its last one follows another); a path already ending in a separator
// and an empty path stay as they are. capacity: the buffer's size in characters, including
// the terminating zero; nothing is written past it.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_WRONG_INPUT_PARAMETER when path is null or the
// result would not fit (the path is then unchanged).
VONTRIX_EXPORT int32_t Vontrix_CheckPathSlash(char16_t* path, uint32_t capacity);

// Library file name (name_only non-zero) or its folder followed by its file name (0), into a
// buffer of at least 544 characters. Returns VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_GetDllName(char16_t* buffer, int32_t name_only);

// Stores the library's folder (with trailing separator) and file name in the shared header.
// Returns 1 when together they name an existing file, else 0 (also when either is null; a
// null folder stores nothing, a null name stores only the folder).
VONTRIX_EXPORT int32_t Vontrix_SetDllPathName(const char16_t* folder, const char16_t* name);

// 1 when worker windows are shown (debug mode), else 0.
VONTRIX_EXPORT int32_t Vontrix_GetDebMode(void);

// Longest wait for the global lock in ms; 0 = never wait. Returns VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_SetWaitingTimoutInterval(uint32_t wait_ms);

// Appends one line "HH:MM:SS.mmm : <message>\n" (UTC) to the log file; the message is the
// printf-style wide format with its values, cut to 511 characters. In the format, %s and %ls
// take a wide (char16_t*) text, %hs and %S a narrow (UTF-8) text, %c a wide character;
// %I64d / %I64u / %I64x take 64-bit values; the other conversions are those of printf.
// Lines of several writers never mix; a file that cannot be opened is skipped silently.
VONTRIX_EXPORT void VontrixDebugOutput(const char16_t* log_file, const char16_t* format, ...);

VONTRIX_EXTERN_C_END
