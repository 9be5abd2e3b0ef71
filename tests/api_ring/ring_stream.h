// A test stream for the input ring: byte n is a function of n that never repeats within many
// rings, so any block read back names its own place in the stream.
#pragma once

#include <cstdint>
#include <vector>

namespace ringtest {

inline uint8_t streamByte(int64_t n) {
    const uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>((x >> 29) ^ (static_cast<uint64_t>(n) >> 21));
}

inline std::vector<uint8_t> streamBytes(int64_t from, int32_t size) {
    std::vector<uint8_t> v(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) v[static_cast<size_t>(i)] = streamByte(from + i);
    return v;
}

}  // namespace ringtest
