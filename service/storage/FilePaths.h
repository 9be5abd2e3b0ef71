// Maps every path a client names to the file system: network shares below the share root,
// confinement to the configured file roots, the installation's own folders kept out of reach,
// and opens that no link swapped in after the check can lead elsewhere.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sarnel::storage {

// What a request does with a path: the installation's folders are never written, and its
// certificates and registry never read.
enum class Access { Read, Write };

struct PathSettings {
    std::string shareRoot = "/mnt/shares";  // "ShareRoot": where \\server\share is mounted
    std::vector<std::string> fileRoots;     // "FileRoots"; the service's default is root/media
    std::vector<std::string> neverWritten;  // folders and files no request may change
    std::vector<std::string> neverRead;     // folders and files no request may read
};

// The settings of the running service; outside a service the roots and guards are empty.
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
// root, a "file://" URL becomes its path. Throws core::VAPIException(EACCES) when the path leaves
// its share, names a guarded folder for the access, or, with file roots set, when its canonical
// form lies outside every root (then the canonical form is returned).
std::string localPath(const std::string& clientPath, const PathSettings& settings,
                      Access access = Access::Read);
std::string localPath(const std::string& clientPath, Access access = Access::Read);
// A media input as the tools read it: an S3 object, a stream address (http, https, udp, rtp,
// rtsp, rtmp, srt, tcp) or the host's "StreamingInput" as it stands, any other path or a
// "file://" URL through localPath; another scheme is refused (EACCES).
std::string mediaInputPath(const std::string& clientPath, bool s3Object);

// True when the path names a FIFO, socket or device: such files are never opened for reading.
bool isSpecialFile(const std::string& path);

// An open descriptor of a confined path, closed with the object.
class OpenedPath {
  public:
    OpenedPath() = default;
    OpenedPath(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~OpenedPath();
    OpenedPath(OpenedPath&& other) noexcept;
    OpenedPath& operator=(OpenedPath&& other) noexcept;
    OpenedPath(const OpenedPath&) = delete;
    OpenedPath& operator=(const OpenedPath&) = delete;

    int fd() const { return m_fd; }
    // The canonical path, for logs and for tools that take a name.
    const std::string& path() const { return m_path; }
    // Gives the descriptor up to the caller.
    int release();

  private:
    int m_fd = -1;
    std::string m_path;
};

// Opens a client path's regular file for reading below its file root; a folder too when
// `folderToo`. Throws core::VAPIException: EACCES outside the roots or on a guarded path,
// ELOOP/EXDEV when a link was put in after the check, EINVAL for a FIFO, socket or device or a
// file of /proc or /sys, else the open's errno.
OpenedPath openForReading(const std::string& clientPath, bool folderToo = false);
OpenedPath openForReading(const std::string& clientPath, const PathSettings& settings,
                          bool folderToo = false);

// The folder that holds (or will hold) the last component of a client path, opened below its
// file root for writing into, and that component's name. Throws as openForReading.
struct ParentFolder {
    OpenedPath folder;
    std::string name;
};
ParentFolder openParentForWriting(const std::string& clientPath);
ParentFolder openParentForWriting(const std::string& clientPath, const PathSettings& settings);

}  // namespace sarnel::storage
