// The CRC-32 that identifies a decoded frame across processes (decode list, frame index,
// seek): the reflected IEEE 802.3 CRC over a quarter of the frame's first plane.
#pragma once

#include <cstdint>

struct AVFrame;

namespace vontrix::worker {

// CRC-32 (initial value all ones, final value inverted) over `rows` lines of `width` bytes,
// `step` bytes apart, stored in *out and returned. With no data or a width of 0 or less it
// stores 0 and returns 1.
uint32_t crc32_update(const uint8_t* plane, int width, int rows, int step, uint32_t* out);

// The frame's CRC: h/2 lines of w/2 bytes of the first plane, starting (w*h)/2 + w/2 bytes
// into it (its centre to its lower right corner when the line step equals the width).
// Lines that would lie outside the plane are left out.
uint32_t frameCrc(const AVFrame* frame);

}  // namespace vontrix::worker
