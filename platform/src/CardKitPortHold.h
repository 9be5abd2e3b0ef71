// Holds of card ports: an exclusive flock on a 0600 lock file per port, counted per process.
#pragma once

#include <cstdint>

namespace vontrix::platform {

// kCardKitOk, or kCardKitInUse when another process (or another user's lock file) holds it.
int32_t holdCardKitPort(int64_t serial, int32_t port);
void releaseCardKitPort(int64_t serial, int32_t port);

}  // namespace vontrix::platform
