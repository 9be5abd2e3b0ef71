// Network shares of a request. The service never mounts: "\\server\share" is connected when a
// mount point exists at <ShareRoot>/server/share. User names and passwords are not used here and
// never logged.
#pragma once

#include <string>

namespace sarnel::core {
class Request;
}

namespace sarnel::storage {

// The share of "repository_root" (else "filename") when a user name is given; nothing for S3.
// Throws core::VAPIException(2, "network share \\server\share is not mounted").
void connectSourceShare(const core::Request& request);
// The share of "dst_filename", with or without a user name.
void connectDestinationShare(const core::Request& request);
// Checks the share of the path; a path without a server part needs nothing.
void connectNetworkShare(const std::string& user, const std::string& password,
                         const std::string& path, const core::Request& request);

// True when the folder is a mount point of this process's mount table.
bool isMountPoint(const std::string& folder);

}  // namespace sarnel::storage
