// Places of the fields the result readers and the threshold functions use inside the byte
// blocks of a project slot (decoding options, check options). The slot image is a file
// format, so these places are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vontrix/records.h"

namespace vontrix::results::slot {

// Inside VontrixDecodingOptions.
constexpr size_t kAnalyseVideo = 35372;      // 32-bit flag
constexpr size_t kProcessesPerFile = 35540;  // chunk count; 0 = not chunked
constexpr size_t kChunkGuids = 35572;        // 5 keys of 40 bytes
constexpr size_t kChunkGuidCount = 5;

// Inside analysis_options: a video half and an audio half, each starting with its check words.
constexpr size_t kOptionsHalf = 27320;
constexpr size_t kAudioIntegrationTime = 54604;  // ms

template <typename T>
T get(const uint8_t* block, size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// A narrow key field of 40 bytes as text.
inline std::string keyText(const char* field) {
    return std::string(field, strnlen(field, VONTRIX_KEY_SIZE));
}

}  // namespace vontrix::results::slot
