// Parameter keys of threshold rule texts and the check ids they name.
#pragma once

#include <cstdint>
#include <string_view>

namespace vontrix::thresholds {

struct ParameterKey {
    int32_t check_id;
    bool is_audio;
};

// Looks up a key such as "VONTRIX_VIDEO_PARAMETER_BLACK" (exact, case matters).
bool findParameterKey(std::string_view key, ParameterKey& out);

}  // namespace vontrix::thresholds
