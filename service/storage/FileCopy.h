// CopyFile, MoveFile and CreateDirectory on the file system.
#pragma once

#include "core/Response.h"

#include <string>

namespace sarnel::core {
class Request;
}

namespace sarnel::storage {

// Copies into a temporary file beside the destination, then renames it over the destination;
// the copy is the service's own file (no setuid, setgid or sticky bit, the service's umask).
core::ResponsePtr copyFile(core::Request& request);
// Never replaces an existing destination; across file systems, and for a file that is not the
// service's own or carries setuid, setgid or sticky bits, it copies, renames and unlinks.
core::ResponsePtr moveFile(core::Request& request);
// Creates the last component only; its parent must exist.
core::ResponsePtr createDirectory(core::Request& request);

}  // namespace sarnel::storage
