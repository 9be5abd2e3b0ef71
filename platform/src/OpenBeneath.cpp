/*
 * Opens a path below a folder descriptor without letting it leave that folder or pass through a
 * symbolic link. The path is first split and checked as text, then opened with openat2, whose
 * resolve flags make the kernel enforce the rule. Where that call is unavailable, a walk opens one
 * component at a time. A failed open returns -1 with the reason in errno.
 */
#include "platform/OpenBeneath.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace vontrix::platform {

namespace {

// "a//./b" gives {a, b}. A leading slash or any ".." sets escapes, even in "a/../b", which would
// stay inside. An empty path gives no parts and stands for the folder itself.
std::vector<std::string> componentsOf(const std::string& relative, bool& escapes) {
    std::vector<std::string> parts;
    std::string part;
    escapes = !relative.empty() && relative.front() == '/';
    // Runs one step past the end so that the last component is stored too.
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i == relative.size() || relative[i] == '/') {
            if (part == "..") escapes = true;
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += relative[i];
        }
    }
    return parts;
}

// Kernels before 5.6 (or a filter that forbids the call): one O_NOFOLLOW open per component.
int walkBeneath(int folderFd, const std::vector<std::string>& parts, int flags, mode_t mode) {
    if (parts.empty()) return ::openat(folderFd, ".", flags | O_CLOEXEC, mode);
    int dir = folderFd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, so the value from openat is kept and put back. folderFd belongs
        // to the caller and is not closed here.
        const int error = errno;
        if (dir != folderFd) ::close(dir);
        if (next < 0) {
            errno = error;
            return -1;
        }
        dir = next;
    }
    const int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = errno;
    if (dir != folderFd) ::close(dir);
    errno = error;
    return fd;
}

}  // namespace

int openBeneath(int folderFd, const std::string& relative, int flags, mode_t mode) {
    bool escapes = false;
    const auto parts = componentsOf(relative, escapes);
    if (escapes) {
        errno = EXDEV;
        return -1;
    }
    std::string clean = ".";
    for (const auto& part : parts) clean += "/" + part;
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode when nothing is to be created, where openat ignores it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, folderFd, clean.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Other errors, such as ELOOP for a symbolic link, are final answers.
    if (errno != ENOSYS && errno != EPERM) return -1;
    return walkBeneath(folderFd, parts, flags, mode);
}

std::string descriptorPath(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero and cuts silently, so a result that fills the buffer may
    // be incomplete and is dropped.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace vontrix::platform
