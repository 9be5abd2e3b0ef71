// Shared-memory objects and lock files are trusted only when this process's effective user
// owns them and nobody else may open them: another local account that made them first, or
// that may write them, could otherwise steer every process that attaches.
#pragma once

#include <string>

namespace vontrix::platform {

// Opens (or, with create, makes with mode 0600) the shared-memory object of that name,
// never through a symbolic link, and checks it with fstat. Returns the descriptor, or -1 with
// why set: a refusal names the object, its owner and its mode; an open failure its error.
// *refused is true when the object exists but is not this user's private object.
int openPrivateObject(const std::string& name, bool create, bool* created, bool* refused,
                      std::string* why);

// flock(fd, operation), tried again while a signal interrupts it: 0, or -1 with errno set.
int lockRetrying(int fd, int operation);

// Writes one line about a refused or failed shared object to standard error, where the
// service's log and a terminal see it.
void reportSharedObjectProblem(const std::string& why);

}  // namespace vontrix::platform
