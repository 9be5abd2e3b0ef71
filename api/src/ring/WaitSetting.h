// Waits that a test or an installation may change through VONTRIX_*_WAIT_MS variables.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vontrix::ring {

// The milliseconds the variable holds, or fallbackMs when it is unset, empty, negative or not
// a whole number.
inline int64_t waitSettingMs(const char* name, int64_t fallbackMs) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) return fallbackMs;
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    return (*end == 0 && ms >= 0) ? ms : fallbackMs;
}

}  // namespace vontrix::ring
