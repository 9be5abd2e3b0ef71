// Random bytes from the kernel.
#pragma once

#include <cstddef>

namespace vontrix::platform {

// Fills buffer with size random bytes; false when the kernel gives none.
bool randomBytes(void* buffer, size_t size);

}  // namespace vontrix::platform
