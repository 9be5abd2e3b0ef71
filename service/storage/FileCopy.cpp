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

#include <atomic>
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

// A temporary name no one else picked; short, so that any valid destination name still leaves
// room for it.
std::string temporaryName(int attempt) {
    static std::atomic<unsigned> counter{0};
    return ".sarnel-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(attempt);
}

int renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // The file system has no such rename: a hard link fails the same way on an existing name.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(fromFolder, from.c_str(), 0);
    return 0;
}

// Copies the open regular file into `name` of the open folder through a temporary file. The new
// file is the service's own: its permission bits without setuid, setgid or sticky, less the
// service's umask (the kernel applies it at creation). Returns 0 or an errno code.
int copyInto(int source, const struct stat& st, const ParentFolder& target, bool replace) {
    const int folder = target.folder.fd();
    std::string temporary;
    int out = -1;
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        temporary = temporaryName(attempt);
        out = ::openat(folder, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
        if (out < 0 && errno != EEXIST) return errno;
    }
    if (out < 0) return EEXIST;
    Descriptor written(out);
    int error = 0;
    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t n =
            ::sendfile(written.get(), source, &offset, static_cast<size_t>(st.st_size - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;  // the source shrank
    }
    if (error == 0 && ::close(written.release()) != 0) error = errno;
    if (error == 0) {
        error = replace ? (::renameat(folder, temporary.c_str(), folder, target.name.c_str()) == 0
                               ? 0
                               : errno)
                        : renameNoReplace(folder, temporary, folder, target.name);
    }
    if (error != 0) ::unlinkat(folder, temporary.c_str(), 0);
    return error;
}

// The open file's status; EISDIR for a folder, EINVAL for a FIFO, socket or device.
int regularFileStatus(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

int copyFileReplacing(const std::string& source, const std::string& destination) {
    const OpenedPath in = openForReading(source);
    struct stat st {};
    if (const int error = regularFileStatus(in.fd(), st)) return error;
    return copyInto(in.fd(), st, openParentForWriting(destination), true);
}

// A rename keeps the file's owner and mode: a file with setuid, setgid or sticky bits, or one
// of another account, is copied into a file of the service's own and then unlinked instead.
int moveFileNoReplace(const std::string& source, const std::string& destination) {
    const ParentFolder from = openParentForWriting(source);
    const ParentFolder to = openParentForWriting(destination);
    struct stat st {};
    if (::fstatat(from.folder.fd(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    const bool regular = S_ISREG(st.st_mode);
    const bool carriesTooMuch = (st.st_mode & 07000) != 0 || st.st_uid != ::geteuid();
    if (!regular || !carriesTooMuch) {
        const int error = renameNoReplace(from.folder.fd(), from.name, to.folder.fd(), to.name);
        if (error != EXDEV || !regular) return error;
    }
    Descriptor in(::openat(from.folder.fd(), from.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return errno;
    if (const int error = regularFileStatus(in.get(), st)) return error;
    if (const int error = copyInto(in.get(), st, to, false)) return error;
    if (::unlinkat(from.folder.fd(), from.name.c_str(), 0) != 0) return errno;
    return 0;
}

[[noreturn]] void fail(const Request& request, const char* call, int code) {
    const std::string text = windowsErrorText(code);
    request.logger().error(
        std::string(call) + " returned error " + std::to_string(code) + " " + text, kSource,
        __LINE__);
    throw core::VAPIException(code, text);
}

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
    if (namesS3(request, false)) refuseS3(request, false);
    if (namesS3(request, true)) refuseS3(request, true);
    connectDestinationShare(request);
    if (request.filename().empty() || request.dstFilename().empty()) {
        request.logger().error("Invalid source or destination paths", kSource, __LINE__);
        return nullptr;
    }
    // The resolver's refusals are the request's error as they stand; what the system says
    // about the files is logged as the call's failure.
    localPath(request.filename(), operation == copyFileReplacing ? Access::Read : Access::Write);
    localPath(request.dstFilename(), Access::Write);
    int error = 0;
    try {
        error = operation(request.filename(), request.dstFilename());
    } catch (const core::VAPIException& e) {
        error = e.code();  // a folder on the way is missing or was swapped for a link
    }
    if (error != 0) fail(request, call, error);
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
    if (namesS3(request, true)) refuseS3(request, true);
    const ParentFolder parent = openParentForWriting(request.dstFilename());
    if (::mkdirat(parent.folder.fd(), parent.name.c_str(), 0777) != 0)
        fail(request, "CreateDirectory", errno);
    return new core::Response(request.replyStream());
}

}  // namespace sarnel::storage
