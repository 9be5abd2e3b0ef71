// Maps every path a client names to the file system: network shares below the share root,
// confinement to the configured file roots, and the test that keeps special files unread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sarnel::storage {

struct PathSettings {
    std::string shareRoot = "/mnt/shares";  // "ShareRoot": where \\server\share is mounted
    std::vector<std::string> fileRoots;     // "FileRoots": empty confines nothing
};

// The settings of the running service (defaults outside a service).
PathSettings pathSettings();
// Splits a "FileRoots" text at ";" (blanks around each root dropped).
std::vector<std::string> splitRoots(const std::string& text);

struct ShareName {
    std::string server;
    std::string share;
    // "\\server\share", as the logs and error messages show it.
    std::string unc() const { return "\\\\" + server + "\\" + share; }
};

// Server and share of "\\server\share\..." or "//server/share/..."; none for other paths.
std::optional<ShareName> shareOf(const std::string& path);
// The folder where the share is mounted.
std::string shareFolder(const ShareName& share, const PathSettings& settings);

// The file-system path of a client path: "\" becomes "/", a share path moves below the share
// root. Throws core::VAPIException(EACCES) when the path leaves its share or, with file roots
// set, when its canonical form lies outside every root (then the canonical form is returned).
std::string localPath(const std::string& clientPath, const PathSettings& settings);
std::string localPath(const std::string& clientPath);
// A media input as the tools read it: an S3 object or an address ("scheme://...") as it stands,
// any other path through localPath.
std::string mediaInputPath(const std::string& clientPath, bool s3Object);

// True when the path names a FIFO, socket or device: such files are never opened for reading.
bool isSpecialFile(const std::string& path);

}  // namespace sarnel::storage
