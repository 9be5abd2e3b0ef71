// The machine's input ring: one 2 MiB byte ring in shared memory that a writer (an ASI port's
// owning worker or a host's feed) fills and the workers of other projects read, request-mode
// and raw-frame hand-overs through named events, and the binding of projects to a ring.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"

VONTRIX_EXTERN_C_BEGIN

// Host's frame descriptor: offset 0 the frame bytes, 24 their size, 56 receives the result.
typedef struct VontrixRawFrame {
    uint64_t address;
    uint8_t reserved_8[16];
    int32_t size;
    uint8_t reserved_28[28];
    uint64_t result;
} VontrixRawFrame;

// Appends a block (at most 2 MiB; larger ones are refused with -1). Size -1 marks the end of
// input. The first write of a process starts a new stream: end mark and counters cleared.
// Returns the size stored.
VONTRIX_EXPORT int32_t Vontrix_CopyData2InputBuffer(const uint8_t* block, int32_t size);

// Copies size bytes (at most 2 MiB) into dest. Realtime mode: from the reader's own position
// (*position 0 before its first read; state holds its count); request mode: asks the host and
// waits for its answer. Returns the bytes copied, -1 (not enough new data, no answer, or a
// refused size) or -2 (end of input).
VONTRIX_EXPORT int32_t Vontrix_ReadDataFromInputBuffer(uint8_t* dest, uint64_t* position,
                                                       int32_t size, uint64_t unused,
                                                       VontrixFeedState* state);

// The audio ring has no storage: nothing is stored or read.
VONTRIX_EXPORT int32_t Vontrix_CopyData2InputBufferAudio(const uint8_t* block, int32_t size);
VONTRIX_EXPORT int32_t Vontrix_ReadDataFromInputBuffer_Audio(uint8_t* dest, uint64_t* position,
                                                             int32_t size);

// Realtime (non-zero) or request (0) mode, one value for all processes. VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_SetRealtimeBufferMode(uint32_t mode);
VONTRIX_EXPORT int32_t Vontrix_GetRealtimeBufferMode(uint32_t* mode);

// Host side of one raw-frame hand-over: waits until the project's worker asks for a frame
// (at most VONTRIX_RAW_FRAME_WAIT_MS, default 300 s; then 19) and hands the frame over.
// Returns VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND or
// VONTRIX_RESULT_DECODING_NOT_FINISHED_YET (no request in time).
VONTRIX_EXPORT int32_t Vontrix_AnalyseRawFrame(const char* key, VontrixRawFrame* frame);

// Puts one frame at the ring start for the project's worker. Returns the frame size,
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND, or
// -1 for a frame over 2 MiB (then none is handed over).
VONTRIX_EXPORT int32_t Vontrix_CopyRawFrame2InputBuffer(const char* key, VontrixRawFrame* frame);

// Worker side: asks the host for the next frame and waits at most VONTRIX_RAW_FRAME_WAIT_MS.
// Returns size when a frame of exactly that size came, -1 otherwise (none, empty, another size,
// no host), or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND.
VONTRIX_EXPORT int32_t Vontrix_ReadRawFrameFromInputBuffer(const char* key, uint8_t* dest,
                                                           uint32_t size);

// Role 2 attaches the project as reader of the ring another project writes for that port (-1:
// no writer); any other role makes it the writer (56 while a live project writes the ring for
// another port). Returns VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND,
// VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE or -1.
VONTRIX_EXPORT int32_t Vontrix_SetRingBufferProject(const char* key, uint64_t serial,
                                                    uint32_t type_number, uint32_t port,
                                                    int32_t role);
// Counts a reader onto the writer slot of that port; its index or -1.
VONTRIX_EXPORT int32_t Vontrix_IncrRingBufferUse(uint64_t serial, uint32_t type_number,
                                                 uint32_t port);
// Detaches a reader slot; the writer slot index or -1.
VONTRIX_EXPORT int32_t Vontrix_DecrRingBufferUse(int32_t slot_index);

// The slot's status line (at most 207 characters kept; out holds at least 208). 0 or 14.
VONTRIX_EXPORT int32_t Vontrix_SetRealtimeStatusInfo(const char* key, const char* text);
VONTRIX_EXPORT int32_t Vontrix_GetRealtimeStatusInfo(const char* key, char* out);

// Host feed. The host's data function fills size bytes at buffer: in realtime mode a 1 MiB
// block that the feed then appends (state null), in request mode the block a reader asked for,
// written at the ring start (state: the shared feed state, where the host may leave its value
// or mark the end of input).
typedef void (*VontrixInputCallback)(uint8_t* buffer, int32_t size, VontrixFeedState* state);

// Keeps the data function for this process (a null one is ignored). VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t SetCallback(VontrixInputCallback callback);
// Runs the feed loop: waits until realtime mode is on or a reader asks, then feeds for ever.
// Returns -1 at once without a data function (or without a ring), else never.
VONTRIX_EXPORT int32_t WaitForCallbackData(void);
#ifdef __cplusplus
inline constexpr uint32_t VONTRIX_WAIT_FAILED = 0xFFFFFFFFu;
#else
#define VONTRIX_WAIT_FAILED 0xFFFFFFFFu /* beyond an enumeration constant */
#endif
// Takes "SharedRead_Mutex" (one holder among the host processes; a dead holder's lock is taken
// over), waiting without limit. 0, or VONTRIX_WAIT_FAILED.
VONTRIX_EXPORT uint32_t CreateEventCallbackData(void);
// Releases "SharedRead_Mutex" once. 0, or -1 without the shared objects.
VONTRIX_EXPORT int32_t GetCallbackData(void);
// Does nothing; returns 0.
VONTRIX_EXPORT int32_t GetInputData(void);

VONTRIX_EXTERN_C_END
