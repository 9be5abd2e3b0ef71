// A read-only view of one picture plane, as the check steps see it.
#pragma once

#include <cstdint>

struct PlaneView {
    const uint8_t* data = nullptr;
    int32_t pitch = 0;             // bytes from one row to the next
    int32_t width = 0;             // samples
    int32_t height = 0;            // rows
    int32_t bytes_per_sample = 1;  // 1 (8 bits) or 2 (10 and 12 bits, little-endian words)

    bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
    const uint8_t* row8(int y) const { return data + int64_t(y) * pitch; }
    const uint16_t* row16(int y) const {
        return reinterpret_cast<const uint16_t*>(data + int64_t(y) * pitch);
    }
    int at(int x, int y) const { return bytes_per_sample == 1 ? row8(y)[x] : row16(y)[x]; }
};

// Rows of the analysed region: from the line offset to height - offset - 1.
struct RowRange {
    int first = 0;
    int end = 0;  // one past the last
    int count() const { return end > first ? end - first : 0; }
};

inline RowRange AnalysedRows(int height, int lineOffset) {
    return RowRange{lineOffset, height - lineOffset};
}

// |a - b| of two 8-bit samples, written so that the vectoriser keeps it in byte lanes.
inline uint8_t AbsDiff8(uint8_t a, uint8_t b) { return uint8_t(a > b ? a - b : b - a); }
