// CopyFile, MoveFile and CreateDirectory on the file system.
#pragma once

#include "core/Response.h"

#include <string>

namespace sarnel::core {
class Request;
}

namespace sarnel::storage {

// Copies into a temporary file beside the destination, then renames it over the destination.
core::ResponsePtr copyFile(core::Request& request);
// Never replaces an existing destination; across file systems it copies, renames and unlinks.
core::ResponsePtr moveFile(core::Request& request);
// Creates the last component only; its parent must exist.
core::ResponsePtr createDirectory(core::Request& request);

// The file operations behind the actions; each returns 0 or an errno code.
int copyFileReplacing(const std::string& source, const std::string& destination);
int moveFileNoReplace(const std::string& source, const std::string& destination);

}  // namespace sarnel::storage
