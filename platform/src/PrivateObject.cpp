/*
 * Opens POSIX shared memory objects that must belong to the effective user and grant nothing to
 * group or others. The checks run on the open descriptor, not on the name, so they concern the
 * very object the caller receives. On failure the descriptor is closed and why holds a message;
 * refused tells a wrong owner, type or mode from a plain system error. On success the caller owns
 * the descriptor.
 */
#include "platform/PrivateObject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vontrix::platform {
namespace {

// Keeps the permission and special bits only: a regular file's 0100600 becomes "0600".
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

}  // namespace

int openPrivateObject(const std::string& name, bool create, bool* created, bool* refused,
                      std::string* why) {
    *created = false;
    *refused = false;
    int fd = -1;
    if (create) {
        // O_EXCL separates making the object from finding one, so created is true only for the
        // call that made it.
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        *created = fd >= 0;
    }
    // After a failed creation only EEXIST leads on to a plain open; other errors are reported as
    // they are.
    if (fd < 0 && (!create || errno == EEXIST)) fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0) {
        *why = "shared object " + name + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *why = "shared object " + name + " cannot be examined: " + std::strerror(errno);
        close(fd);
        return -1;
    }
    // A mode the umask widened is ours to narrow; anything else is someone else's doing.
    if (*created && (st.st_mode & 077) != 0 && fchmod(fd, 0600) == 0) st.st_mode &= ~077u;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        *refused = true;
        *why = "shared object " + name + " belongs to user " + std::to_string(st.st_uid) +
               " with mode " + octal(st.st_mode) + "; only objects of user " +
               std::to_string(geteuid()) + " that grant no group or other access are used";
        close(fd);
        return -1;
    }
    return fd;
}

// Only an interrupted call is repeated; with LOCK_NB a lock held elsewhere returns -1 at once.
int lockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

void reportSharedObjectProblem(const std::string& why) {
    std::fprintf(stderr, "VontrixAPI: refusing to attach to the project table: %s\n", why.c_str());
    std::fflush(stderr);
}

}  // namespace vontrix::platform
