// Storage kinds and the records of a request's arrays.
#pragma once

#include <cstdint>
#include <string>

namespace sarnel::core {

// Where a request's files live.
enum class RepositoryType : std::int32_t {
    FileSystem = 0,  // "fs": a local path or a network share
    S3 = 1,          // "s3": S3 object storage
};

// One element of "thresholds".
struct ThresholdSetting {
    std::int32_t id = 0;
    std::string severity;
    std::string parameter;
    std::string setting;
    std::string message;  // may be empty
};

// One element of "loudness_programs"; either list may be empty.
struct LoudnessProgram {
    std::string frontChannels;
    std::string surroundChannels;
};

// One element of "still_images".
struct StillImage {
    std::uint8_t position = 0;
    std::u16string path;
};

}  // namespace sarnel::core
