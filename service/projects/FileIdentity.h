// Which version of a file a path names: device, inode, size and change times. Files the
// library rewrites are written beside and renamed over, so every new version is a new inode
// with a later change time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sarnel::projects {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path; nothing when there is none.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// True when the file's last change lies far enough in the past that any later change must
// carry another change time: a version seen within the clock's granularity could be followed
// by one with the same times.
bool settled(const FileIdentity& identity);

}  // namespace sarnel::projects
