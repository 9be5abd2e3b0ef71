// Preloaded into a worker by the read-error tests: every read() of the file named by
// VONTRIX_TEST_FAIL_READ_PATH that starts at or past byte VONTRIX_TEST_FAIL_READ_AT fails
// with EIO, as a failing disk or a dropped network share does.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

bool failingFile(int fd) {
    const char* wanted = getenv("VONTRIX_TEST_FAIL_READ_PATH");
    if (!wanted) return false;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return strcmp(target, wanted) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static ReadFunction real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    const char* at = getenv("VONTRIX_TEST_FAIL_READ_AT");
    if (at && failingFile(fd) && lseek(fd, 0, SEEK_CUR) >= atoll(at)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}
