/*
 * Fills a buffer from the kernel's random source, going on where a short getrandom call stopped;
 * after false the buffer may be partly filled.
 */
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace vontrix::platform {

bool randomBytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vontrix::platform
