// Removes a project's output folder with everything below it.
#pragma once

#include <string>

namespace sarnel::storage {

// False (nothing removed) for an S3 address; true otherwise, also when the folder is missing
// (logged). Throws core::VAPIException with the file system's code and text when removal fails.
bool removeFolder(const std::string& path);

}  // namespace sarnel::storage
