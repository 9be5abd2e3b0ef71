// The worker's own input I/O: files opened by their path (any Unicode name), read in
// requests of the context's buffer size.
#pragma once

#include "InputState.h"

int custom_io_read_packet(void* opaque, uint8_t* buf, int size);
int64_t custom_io_seek(void* opaque, int64_t offset, int whence);
// Makes the I/O context for the input; 0 or a negative FFmpeg error.
int vontrix_open_custom_io(InputState* is, int buffer_size);
// Closes the input file and frees the context and its buffer.
void vontrix_close_custom_io();
