#include "storage/FileCopy.h"

#include "cloud/S3FileActions.h"
#include "core/Dispatcher.h"
#include "core/Request.h"
#include "core/VAPIException.h"
#include "storage/FileActions.h"
#include "storage/FilePaths.h"
#include "storage/NetworkShare.h"
#include "storage/SystemErrorText.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sarnel::storage {

using core::Request;
using core::ResponsePtr;

namespace {

constexpr const char* kSource = "FileCopy";

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

// Copies the bytes of source into a new temporary file in the destination's folder; returns
// 0 and the temporary file's name, or an errno code (no temporary file left).
int copyToTemporary(const std::string& source, const std::string& destination,
                    std::string& temporary) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) return errno;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;  // FIFOs, sockets and devices are never read
    const std::filesystem::path target(destination);
    // Short, so that any valid destination name still leaves room for it.
    std::string pattern = (target.parent_path() / ".sarnel-copy-XXXXXX").string();
    Descriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
    if (out.get() < 0) return errno;
    int error = 0;
    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t n =
            ::sendfile(out.get(), in.get(), &offset, static_cast<size_t>(st.st_size - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;  // the source shrank
    }
    if (error == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) error = errno;
    if (error == 0 && ::close(out.release()) != 0) error = errno;
    if (error != 0) {
        ::unlink(pattern.c_str());
        return error;
    }
    temporary = pattern;
    return 0;
}

int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // The file system has no such rename: a hard link fails the same way on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

[[noreturn]] void fail(const Request& request, const char* call, int code) {
    const std::string text = windowsErrorText(code);
    request.logger().error(
        std::string(call) + " returned error " + std::to_string(code) + " " + text, kSource,
        __LINE__);
    throw core::VAPIException(code, text);
}

}  // namespace

int copyFileReplacing(const std::string& source, const std::string& destination) {
    std::string temporary;
    if (const int error = copyToTemporary(source, destination, temporary)) return error;
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

int moveFileNoReplace(const std::string& source, const std::string& destination) {
    const int error = renameNoReplace(source, destination);
    if (error != EXDEV) return error;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EXDEV;  // only files are carried across file systems
    std::string temporary;
    if (const int copyError = copyToTemporary(source, destination, temporary)) return copyError;
    if (const int renameError = renameNoReplace(temporary, destination)) {
        ::unlink(temporary.c_str());
        return renameError;
    }
    if (::unlink(source.c_str()) != 0) return errno;
    return 0;
}

namespace {

// One file from "filename" to "dst_filename" with the operation; the call name goes to the log.
ResponsePtr transfer(Request& request, const char* call,
                     int (*operation)(const std::string&, const std::string&)) {
    if (cloud::isS3Source(request) || cloud::isS3Destination(request)) {
        if (operation != copyFileReplacing) return cloud::s3MoveFile(request);
        // Uploads read a local file: it goes through the resolver like every client path.
        const std::string source =
            cloud::isS3Source(request) ? request.filename() : localPath(request.filename());
        return cloud::s3CopyFile(request, source, mimeTypeOf(true, source));
    }
    if (namesS3(request, false) || namesS3(request, true)) return core::unavailableAction(request);
    connectDestinationShare(request);
    if (request.filename().empty() || request.dstFilename().empty()) {
        request.logger().error("Invalid source or destination paths", kSource, __LINE__);
        return nullptr;
    }
    const std::string source = localPath(request.filename());
    const std::string destination = localPath(request.dstFilename());
    if (const int error = operation(source, destination)) fail(request, call, error);
    return new core::Response(request.replyStream());
}

}  // namespace

ResponsePtr copyFile(Request& request) { return transfer(request, "CopyFile", copyFileReplacing); }

ResponsePtr moveFile(Request& request) { return transfer(request, "MoveFile", moveFileNoReplace); }

ResponsePtr createDirectory(Request& request) {
    if (request.dstFilename().empty()) {
        request.logger().error("Path for creating directory cannot be empty", kSource, __LINE__);
        return nullptr;
    }
    if (cloud::isS3Destination(request)) return cloud::s3CreateDirectory(request);
    if (namesS3(request, true)) return core::unavailableAction(request);
    const std::string path = localPath(request.dstFilename());
    if (::mkdir(path.c_str(), 0777) != 0) fail(request, "CreateDirectory", errno);
    return new core::Response(request.replyStream());
}

}  // namespace sarnel::storage
