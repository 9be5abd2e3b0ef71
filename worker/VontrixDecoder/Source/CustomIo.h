// The worker's own input I/O: files opened by their path (any Unicode name), read in
// requests of the context's buffer size; captured SDI frames; the input ring; raw pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "InputState.h"

int custom_io_read_packet(void* opaque, uint8_t* buf, int size);
int64_t custom_io_seek(void* opaque, int64_t offset, int whence);
// Makes the I/O context for the input; 0 or a negative FFmpeg error.
int vontrix_open_custom_io(InputState* is, int buffer_size);
// Closes the input file and frees the context and its buffer.
void vontrix_close_custom_io();
// The embedded audio (eight stereo pairs) of the oldest SDI frame read and not yet taken,
// exchanged with the contents of audio (whose buffer is used again): false when none waits.
bool take_sdi_frame_audio(std::vector<uint8_t>& audio);
