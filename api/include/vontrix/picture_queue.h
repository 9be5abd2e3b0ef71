// The machine's shared picture queue: a producer reserves the next entry, fills its picture
// buffer and details and publishes it; a consumer (a player, possibly another process) takes
// the oldest entry and removes it. Each entry has one picture buffer shared by every process,
// large enough for 3840x2160 4:2:2 (16,588,800 bytes); larger pictures are refused with 6.
// Waits count in 2 ms steps; 19 when a wait ends without success.
#pragma once

#include <cstdint>

#include "vontrix/export.h"
#include "vontrix/records.h"

VONTRIX_EXTERN_C_BEGIN

// Bytes of each entry's picture buffer.
inline constexpr uint32_t VONTRIX_PIC_QUEUE_ENTRY_BYTES = 3840u * 2160u * 2u;

// Waits until the queue has room. Then 0, or 19 when strict and the continue flag is clear;
// 19 when the queue stays full past timeout_ms.
VONTRIX_EXPORT int32_t Vontrix_WaitForFrameQueue(int32_t timeout_ms, int32_t strict);
// Reserves the next entry: its index and (buffer may be null) this process's address of its
// picture buffer (0 when the buffer cannot be mapped). 0 or 19.
VONTRIX_EXPORT int32_t Vontrix_GetFrameQueue(uint64_t* buffer, uint32_t* index, int32_t timeout_ms);
// Describes entry index. picture_size and producer_value both 0xFFFFFFFF: only the details'
// value at offset 64 is taken. planes, line_sizes {luma, chroma} and rows {luma, chroma} may be
// null (zeros). 0; 14 for an unknown key or an index outside the queue; 6 for a picture or
// plane layout larger than the entry's buffer.
VONTRIX_EXPORT int32_t Vontrix_SetDecFrameDetails(const char* key, int32_t index,
                                                  const uint64_t* planes, const int32_t* line_sizes,
                                                  const int32_t* rows, uint32_t picture_size,
                                                  uint32_t producer_value,
                                                  const VontrixPictureDetails* details);
// Publishes one entry; *fill receives the new number of published entries. 0.
VONTRIX_EXPORT int32_t Vontrix_PutFrame2Queue(uint32_t* fill);

VONTRIX_EXPORT int32_t Vontrix_GetFrameQueueStatus(uint32_t* fill, uint32_t* size);
// Takes the oldest entry's details. timeout_ms -1 does not wait. With a destination and a
// wait: copy set copies the picture (the caller's details name the luma line size and rows it
// expects; another geometry gives 19 and the entry stays) and removes the entry; copy clear
// puts this process's plane addresses into details. *index (may be null) receives the read
// index. 0, 1 (this process cannot map the entry's buffer), 6 (no details record) or 19.
VONTRIX_EXPORT int32_t Vontrix_GetDecodedFrame(uint8_t* dest, VontrixPictureDetails* details,
                                               int32_t timeout_ms, uint64_t unused1,
                                               uint32_t* index, uint64_t unused2, int32_t copy);
// Removes the oldest published entry (none published: nothing changes). 0.
VONTRIX_EXPORT int32_t Vontrix_RemoveDecodedFrameFromQueue(void);
// This process's address of entry index's picture buffer. 0, or 14 (unknown key, index
// outside the queue).
VONTRIX_EXPORT int32_t Vontrix_GetPicBuffer(const char* key, uint64_t* buffer, int32_t index);
// Forgets every published entry (the indices stay). 0.
VONTRIX_EXPORT int32_t Vontrix_ResetFrameQueue(void);
// Restarts the queue with size entries (1 to 30). 0, or 5.
VONTRIX_EXPORT int32_t Vontrix_SetPicQueueSize(int32_t size);

VONTRIX_EXTERN_C_END
