// The machine's shared picture queue: a producer reserves the next entry, fills its picture
// buffer and details and publishes it; a consumer (a player, possibly another process) takes
// the oldest entry and removes it. Each entry has one picture buffer shared by every process,
// large enough for 3840x2160 4:2:2 (16,588,800 bytes); larger pictures are refused with
// VONTRIX_RESULT_WRONG_INPUT_PARAMETER. Waits count in 2 ms steps;
// VONTRIX_RESULT_DECODING_NOT_FINISHED_YET when a wait ends without success.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"

VONTRIX_EXTERN_C_BEGIN

// Bytes of each entry's picture buffer.
VONTRIX_CONSTANT(uint32_t, VONTRIX_PIC_QUEUE_ENTRY_BYTES, 3840u * 2160u * 2u);

// Waits until the queue has room. Then VONTRIX_RESULT_OK, or
// VONTRIX_RESULT_DECODING_NOT_FINISHED_YET when strict and the continue flag is clear, or when
// the queue stays full past timeout_ms.
VONTRIX_EXPORT int32_t Vontrix_WaitForFrameQueue(int32_t timeout_ms, int32_t strict);
// Reserves the next entry: its index and (buffer may be null) this process's address of its
// picture buffer (0 when the buffer cannot be mapped). VONTRIX_RESULT_OK or
// VONTRIX_RESULT_DECODING_NOT_FINISHED_YET.
VONTRIX_EXPORT int32_t Vontrix_GetFrameQueue(uint64_t* buffer, uint32_t* index, int32_t timeout_ms);
// Describes entry index. picture_size and producer_value both 0xFFFFFFFF: only the details'
// value at offset 64 is taken. planes, line_sizes {luma, chroma} and rows {luma, chroma} may be
// null (zeros). VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key or an
// index outside the queue; VONTRIX_RESULT_WRONG_INPUT_PARAMETER for a picture or plane layout
// larger than the entry's buffer.
VONTRIX_EXPORT int32_t Vontrix_SetDecFrameDetails(const char* key, int32_t index,
                                                  const uint64_t* planes, const int32_t* line_sizes,
                                                  const int32_t* rows, uint32_t picture_size,
                                                  uint32_t producer_value,
                                                  const VontrixPictureDetails* details);
// Publishes one entry; *fill receives the new number of published entries. VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_PutFrame2Queue(uint32_t* fill);
// Published entries and queue length (either may be null). VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_GetFrameQueueStatus(uint32_t* fill, uint32_t* size);
// Takes the oldest entry's details. timeout_ms -1 does not wait. With a destination and a
// wait: copy set copies the picture (the caller's details name the luma line size and rows it
// expects; another geometry gives VONTRIX_RESULT_DECODING_NOT_FINISHED_YET and the entry stays)
// and removes the entry; copy clear puts this process's plane addresses into details. *index
// (may be null) receives the read index. VONTRIX_RESULT_OK; VONTRIX_RESULT_PROJECT_ALREADY_OPENED
// (1: this process cannot map the entry's buffer); VONTRIX_RESULT_WRONG_INPUT_PARAMETER (no
// details record); VONTRIX_RESULT_DECODING_NOT_FINISHED_YET (nothing in time).
VONTRIX_EXPORT int32_t Vontrix_GetDecodedFrame(uint8_t* dest, VontrixPictureDetails* details,
                                               int32_t timeout_ms, uint64_t unused1,
                                               uint32_t* index, uint64_t unused2, int32_t copy);
// Removes the oldest published entry (none published: nothing changes). VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_RemoveDecodedFrameFromQueue(void);
// This process's address of entry index's picture buffer. VONTRIX_RESULT_OK, or
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND (unknown key, index outside the queue).
VONTRIX_EXPORT int32_t Vontrix_GetPicBuffer(const char* key, uint64_t* buffer, int32_t index);
// Forgets every published entry (the indices stay). VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_ResetFrameQueue(void);
// Restarts the queue with size entries (1 to 30). VONTRIX_RESULT_OK, or
// VONTRIX_RESULT_RESULT_ERROR for another size.
VONTRIX_EXPORT int32_t Vontrix_SetPicQueueSize(int32_t size);

VONTRIX_EXTERN_C_END
