// Opening a path below an open folder so that nothing met on the way leads out of it: no "..",
// no absolute path, no symbolic link (a link found there was put in after the caller resolved
// the path) and no /proc "magic" link.
#pragma once

#include <string>
#include <sys/types.h>

namespace vontrix::platform {

// Opens `relative` below the folder `folderFd` with open(2) flags and mode (O_CLOEXEC is added);
// an empty relative path opens the folder itself again. Returns the descriptor, or -1 with errno
// set (EXDEV or ELOOP when the path would leave the folder or meets a link). Uses openat2 where
// the kernel has it, else a walk of O_NOFOLLOW opens, one component at a time.
int openBeneath(int folderFd, const std::string& relative, int flags, mode_t mode = 0);

// The path the kernel gives for an open descriptor (readlink of /proc/self/fd/N); empty when
// it has none.
std::string descriptorPath(int fd);

}  // namespace vontrix::platform
