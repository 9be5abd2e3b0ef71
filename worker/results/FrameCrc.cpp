/*
 * Computes a zlib CRC-32 over a block of the frame's first plane, half the width in bytes by half
 * the height in rows. frameCrc places the block and trims it to the plane, then crc32_update sums
 * it row by row.
 */
#include "FrameCrc.h"

#include <zlib.h>

#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

namespace vontrix::worker {

uint32_t crc32_update(const uint8_t* plane, int width, int rows, int step, uint32_t* out) {
    // Nothing to sum returns 1 although *out gets 0. frameCrc passes that 1 on for a frame without
    // picture data.
    if (!plane || width <= 0) {
        if (out) *out = 0;
        return 1;
    }
    // Starts from zlib's initial value and chains the rows, so line padding never enters the sum.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (int row = 0; row < rows; ++row)
        crc = ::crc32(crc, plane + static_cast<ptrdiff_t>(row) * step, static_cast<uInt>(width));
    if (out) *out = static_cast<uint32_t>(crc);
    return static_cast<uint32_t>(crc);
}

uint32_t frameCrc(const AVFrame* frame) {
    if (!frame || !frame->data[0]) return crc32_update(nullptr, 0, 0, 0, nullptr);
    const int w = frame->width;
    const int h = frame->height;
    const int line = frame->linesize[0];
    const ptrdiff_t step = std::abs(line);
    // Bytes of the plane, from its lowest address.
    const uint8_t* low =
        line >= 0 ? frame->data[0] : frame->data[0] - static_cast<ptrdiff_t>(h - 1) * step;
    const ptrdiff_t planeBytes = static_cast<ptrdiff_t>(h) * step;

    const uint8_t* base = frame->data[0];
    if (line < 0) base -= static_cast<ptrdiff_t>(h) * step;
    // Counts in frame widths: 8 x 4 gives 16 + 4 = 20, which is row 2, column 4 when lines are 8
    // bytes apart.
    const ptrdiff_t offset = static_cast<ptrdiff_t>(static_cast<int32_t>(w * h) / 2 + w / 2);
    const uint8_t* start = base + offset;
    // Lowered below until the last row ends inside the plane, so the sum may cover fewer rows.
    int rows = h / 2;
    const int width = w / 2;
    if (width <= 0 || rows <= 0) return crc32_update(nullptr, 0, 0, 0, nullptr);
    // Never read outside the plane, whatever its line step.
    while (rows > 0 && (start < low ||
                        start + static_cast<ptrdiff_t>(rows - 1) * step + width > low + planeBytes))
        --rows;
    if (rows <= 0 || start < low) return crc32_update(nullptr, 0, 0, 0, nullptr);
    return crc32_update(start, width, rows, static_cast<int>(step), nullptr);
}

}  // namespace vontrix::worker
