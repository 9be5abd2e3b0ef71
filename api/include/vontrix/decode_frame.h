// On-demand frame images: a client asks for frame, thumbnail or waveform images of analysed
// frames; the library appends the frames to the project's decode list
// ("<output folder><video sub-stream GUID>.list") and starts a single-frame decoder project
// whose worker takes them from the list, stores the images and frees its slot when it ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/result_codes.h"
#include "vontrix/results.h"
#include "vontrix/thresholds.h"

VONTRIX_CONSTANT(size_t, VONTRIX_IMAGE_NAME_CHARS, 512);  // wide characters of an image name

// A request for the images of one or more frames (4,164 bytes, 4-byte packed).
#pragma pack(push, 4)
typedef struct VontrixDecodeFrameRequest {
    int64_t frame_number;       // first frame wanted, as numbered in the result files
    int32_t multiple_frames;    // further frames after it (negative: 0; -2 also empties the list)
    uint32_t store_frame_mode;  // VontrixFrameStoreMode bits; 1, 2, 8 or 0x20 among them
    uint32_t thumb_width;       // pixels
    uint32_t thumb_height;      // pixels
    char16_t frame_file_name[VONTRIX_IMAGE_NAME_CHARS];  // receives the frame image's path
    char16_t thumb_file_name[VONTRIX_IMAGE_NAME_CHARS];  // receives the thumbnail's path
    char16_t wave_file_name[VONTRIX_IMAGE_NAME_CHARS];   // receives the waveform image's path
    VontrixFrameInfo frame_info;  // receives the index record of the last frame looked up
    uint8_t reserved[968];        // rest of the 1,024-byte block the frame record sits in
    uint32_t timeout_ms;          // how long Vontrix_DecodeFrame waits; 0 = not at all
    char decoder_guid[40];        // receives the key of the decoder project serving it
} VontrixDecodeFrameRequest;
#pragma pack(pop)

VONTRIX_STATIC_ASSERT(sizeof(VontrixDecodeFrameRequest) == 4164);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodeFrameRequest, frame_file_name) == 24);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodeFrameRequest, frame_info) == 3096);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodeFrameRequest, timeout_ms) == 4120);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodeFrameRequest, decoder_guid) == 4124);

// One entry of a decode list (32 bytes); an entry handed out holds four -1.
typedef struct VontrixDecoderListEntry {
    int64_t frame_number;
    int64_t frame_crc;      // column 6 of the frame's index record
    int64_t seek_position;  // column 5
    int64_t timestamp_ms;   // column 1
} VontrixDecoderListEntry;
VONTRIX_STATIC_ASSERT(sizeof(VontrixDecoderListEntry) == 32);

VONTRIX_EXTERN_C_BEGIN

// Makes sure the requested images of request->frame_number (and of multiple_frames further
// frames) exist or are being made, then waits up to request->timeout_ms (10 ms steps) for
// those of the first frame. key: the project's key or one of its sub-stream GUIDs.
// Results VONTRIX_RESULT_OK (images there); VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE (input gone
// or a live card); VONTRIX_RESULT_ERROR_GUID_NOT_FOUND; VONTRIX_RESULT_DECODING_NOT_FINISHED_YET
// (not there in time; the decoder goes on); VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND (no frame of
// the request in the results); VONTRIX_RESULT_ERROR_WRONG_FRAME_STORE_MODE_PARAMETER (no image
// asked for); or the code of a decoder project that could not be made or started (no slot is
// kept for it).
VONTRIX_EXPORT int32_t Vontrix_DecodeFrame(const char* key, VontrixDecodeFrameRequest* request);

// Fills the three image names of request->frame_number and the bit set of those that exist,
// starting nothing. Results VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND,
// VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND, VONTRIX_RESULT_ERROR_WRONG_FRAME_STORE_MODE_PARAMETER.
VONTRIX_EXPORT int32_t Vontrix_GetDecodeFrameNames(const char* key,
                                                   VontrixDecodeFrameRequest* request,
                                                   uint32_t* existing);

// Bit set of the requested images of frame that exist (into *existing); with store_names the
// names go into the request; available (optional) receives whether the input can be read.
// Results VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND.
VONTRIX_EXPORT int32_t Vontrix_DoesFrameExists(const char* key, int64_t frame,
                                               VontrixDecodeFrameRequest* request,
                                               uint32_t* existing, int32_t store_names,
                                               int32_t* available);

// Worker side: hands out the first entry of the decode list whose images (mode) are still
// missing and marks it done. Outputs preset to -1. Results VONTRIX_RESULT_OK,
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND, or -1 when there is nothing
// to do (list missing or empty).
VONTRIX_EXPORT int32_t Vontrix_GetNextFrame2decode(const char* key, int64_t* frame,
                                                   uint64_t* frames_analysed, uint32_t* crc,
                                                   int64_t* seek_position, int64_t* timestamp_ms,
                                                   uint32_t* reserved,
                                                   const VontrixThumbRequest* mode);

// Empties the decode list. Results VONTRIX_RESULT_OK, VONTRIX_RESULT_ERROR_GUID_NOT_FOUND,
// VONTRIX_RESULT_ERROR_CANNOT_RESET_DECODER_LIST.
VONTRIX_EXPORT int32_t Vontrix_ResetDecoderList(const char* key);

VONTRIX_EXTERN_C_END
