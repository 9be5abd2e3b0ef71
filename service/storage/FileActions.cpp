/*
 * Answers requests about one file: its description, its bytes, a small JPEG of it, or its
 * readiness. Description and readiness share resolveFile, which hands an http URL to resolveUrl,
 * turns other names into a local path, adds the reply's entry and returns the resolved name;
 * getFileReady then registers a watcher under that name. Payload and thumbnail go through
 * openPayloadFile and work on the descriptor it returns, with an empty body when there is none. S3
 * names go to the cloud functions or are refused before local work starts. In these two actions
 * failureReply turns exceptions other than VAPIException into 500 replies.
 */
#include "storage/FileActions.h"

#include "core/Dispatcher.h"
#include "core/Request.h"
#include "core/ResponseDecodeFrame.h"
#include "core/ResponseError.h"
#include "core/ResponseGetFiles.h"
#include "core/SecretMask.h"
#include "core/UrlStreams.h"
#include "core/VAPIException.h"
#include "storage/FilePaths.h"
#include "storage/FileReady.h"
#include "storage/S3Url.h"
#include "cloud/S3FileActions.h"
#include "inspection/ImgSequence.h"
#include "storage/SystemErrorText.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace sarnel::storage {

using core::Request;
using core::ResponsePtr;
using core::VAPIException;

namespace {

constexpr const char* kSource = "FileActions";
// GetFilePayload answers files below this size only.
constexpr std::int64_t kMaxPayloadSize = 20971520;
// The box a thumbnail is fitted into, not its exact size: 1920x1080 becomes 160x90 and a square
// picture 100x100.
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 100;
constexpr std::int64_t kMaxPixels = 100000000;  // larger images are never decoded

// Read from the configuration at each call. A value of 0 or below is raised to 1, and one that
// does not parse as a number falls back to 20, like a missing one.
int urlTimeoutSeconds() {
    try {
        return std::max(
            1, Poco::Util::Application::instance().config().getInt("UrlTimeoutSeconds", 20));
    } catch (const Poco::Exception&) {
        return 20;
    }
}

// Accepts both slash kinds and drops trailing ones first, so "clips/day1/" gives "day1" and not
// "". The size check keeps a lone "/" from being emptied; its last component is then "".
std::string lastComponent(const std::string& path) {
    std::string text = path;
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    const auto slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Cuts at the last dot only: "clip.0001.dpx" gives "clip.0001". A name whose only dot comes first,
// such as ".profile", gives "".
std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The regular file a payload or thumbnail request names, opened below its root; none (no
// descriptor) for a folder, a missing or unreadable file, a FIFO, socket or device, which
// answer an empty body. A path the resolver refuses is the request's error.
OpenedPath openPayloadFile(const std::string& clientPath) {
    const PathSettings settings = pathSettings();
    // Called for its refusal alone, and outside the try, so that its exception reaches the client
    // instead of becoming an empty body.
    localPath(clientPath, settings);
    try {
        return openForReading(clientPath, settings);
    } catch (const VAPIException& e) {
        if (e.code() == ELOOP || e.code() == EXDEV) throw;  // a link put in after the check
        return {};
    }
}

// Describes a web file from the headers of a GET. The entry is added as the last step, so a failed
// request leaves the reply without one. Poco and standard exceptions are logged here and passed
// on.
std::string resolveUrl(const Poco::URI& uri, const Request& request,
                       core::ResponseGetFiles& reply) {
    auto& logger = request.logger();
    // This form is for the log lines; the request and the reply's entry use the URL as given.
    const std::string shown = core::maskUrlSecrets(uri.toString());
    try {
        std::string target = uri.getPathEtc();
        // The fragment is not part of an HTTP request target, and getPathEtc includes it:
        // "/a.mov?v=2#t=5" is sent as "/a.mov?v=2".
        if (!uri.getFragment().empty()) target = target.substr(0, target.find('#'));
        // A URL with no path, such as a bare host, still needs a target in the request line.
        if (target.empty()) target = "/";
        const auto session = core::checkedHttpSession(uri);
        session->setTimeout(Poco::Timespan(urlTimeoutSeconds(), 0));
        Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(get);
        Poco::Net::HTTPResponse response;
        session->receiveResponse(response);  // the headers; the body is never read
        // Closes the connection with the body still unread; the session is not used again.
        session->reset();
        // Only 200 counts. The session does not follow redirects, so a 301 or 302 ends here as
        // well, with the same code 5.
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
            throw VAPIException(5, "Failed to open URL");
        // A response without Content-Length, for example a chunked one, is reported with size 0,
        // so 0 may mean unknown as well as empty.
        const std::uint64_t size = response.hasContentLength()
                                       ? static_cast<std::uint64_t>(response.getContentLength64())
                                       : 0;
        const std::string mime = request.includeMime() ? response.getContentType() : "";
        // For the path "/show/day1/clip.mov" the file name is "clip.mov" and the base path "day1",
        // the name of the parent folder alone. With a single segment the base path is "".
        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        const std::string filename = segments.empty() ? "" : segments.back();
        const std::string basepath = segments.size() < 2 ? "" : segments[segments.size() - 2];
        reply.addFile(uri.toString(), basepath, filename, size, false, mime);
        return uri.toString();
    } catch (const Poco::Net::NetException& e) {
        logger.error("Request exception with message: [" + e.displayText() + "] for " + shown + ".",
                     kSource, __LINE__);
        throw;
    } catch (const Poco::Exception& e) {
        logger.error("Refresh error making request: [" + e.displayText() + "] for " + shown + ".",
                     kSource, __LINE__);
        throw;
    } catch (const std::exception& e) {
        logger.error(std::string("Refresh error making request: [") + e.what() + "].", kSource,
                     __LINE__);
        throw;
    }
}

// Logs what a payload or thumbnail action threw and makes its error reply.
ResponsePtr failureReply(const Request& request, const std::string& what,
                         const std::string& generic) {
    auto& logger = request.logger();
    const std::string path = request.filename();
    try {
        // Throws the exception being handled once more to sort it by type, so this function may be
        // called only from inside a catch block; elsewhere a bare throw ends the process.
        // VAPIException passes through to the caller, keeping its own code.
        throw;
    } catch (const VAPIException&) {
        throw;
    } catch (const Poco::Exception& e) {
        logger.error("Error when getting " + what + " from [" + path + "]-[" + e.message() + ":" +
                         e.displayText() + "].",
                     kSource, __LINE__);
        // The client gets the exception's class name; the message text stays in the log line
        // above.
        return new core::ResponseError(request.replyStream(), 500, e.name());
    } catch (const std::exception& e) {
        logger.error("Error when getting " + what + " from [" + path + "]-[" + e.what() + "].",
                     kSource, __LINE__);
        return new core::ResponseError(request.replyStream(), 500, e.what());
    } catch (...) {
        logger.error(generic, kSource, __LINE__);
        return new core::ResponseError(request.replyStream(), 500, generic);
    }
}

}  // namespace

bool namesS3(const Request& request, bool destination) {
    if (request.isRepositoryType(core::RepositoryType::S3, destination)) return true;
    return destination ? isS3Url(request.dstFilename()) || isS3Url(request.dstRepositoryRoot())
                       : isS3Url(request.filename()) || isS3Url(request.repositoryRoot());
}

void refuseS3(const Request& request, bool destination) {
    const char* action = request.actionName() ? request.actionName() : "This action";
    if (request.isRepositoryType(core::RepositoryType::S3, destination))
        throw VAPIException(EINVAL, std::string(action) +
                                        " reads local files only; S3 objects are described by "
                                        "GetFile and read through a presigned URL");
    throw VAPIException(EINVAL, std::string("An s3:// path needs \"") +
                                    (destination ? "dst_type" : "repo_type") + "\":\"s3\"");
}

std::string mimeTypeOf(bool include, const std::string& path) {
    if (!include) return {};
    // Built once, on the first call that asks for a type, and shared by later ones.
    static const QMimeDatabase database;
    const QString name = QString::fromStdString(path);
    // Default matching may open the file to look at its content, which on a FIFO could block until
    // a writer appears; extension matching works from the name alone.
    const auto mode =
        isSpecialFile(path) ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault;
    return database.mimeTypeForFile(name, mode).name().toStdString();
}

namespace {

// The first frame of the sequence that `path` names (clip_.dpx) or belongs to (clip_0007.dpx);
// "" when it names none.
std::string sequenceStart(const img::ImgSequence& sequence, const std::string& path) {
    const std::filesystem::path frame(path);
    std::string prefix;
    std::int32_t number = 0;
    try {
        // "/a/clip_0007.dpx" has the stem "clip_0007", which splits into the prefix "clip_" and
        // the number 7. The number is dropped and "/a/clip_.dpx" is looked up, so frames of one
        // sequence lead to the same first frame.
        if (img::ImgSequence::splitName(frame.stem().string(), &prefix, &number))
            return sequence.realPath(
                (frame.parent_path() / (prefix + frame.extension().string())).string());
    } catch (const Poco::Exception&) {
        // a frame number beyond 32 bits: the name is taken as a sequence name
    }
    return sequence.realPath(path);
}

}  // namespace

// Tries the name as a web URL first, then as a path under the repository root. Failures leave as
// exceptions; for a local file the entry is added after the last check that can refuse it.
std::string resolveFile(const Request& request, core::ResponseGetFiles& reply) {
    const Poco::URI uri = core::toHttpUri(request.filename());
    if (!uri.empty()) return resolveUrl(uri, request, reply);

    if (request.filename().empty()) throw VAPIException(2, "no path specified");
    std::string root = request.repositoryRoot();
    const std::string joined = root.empty() ? request.filename() : root + "/" + request.filename();
    // The root and the name are joined before the resolver sees them, so its checks cover the
    // whole path, including ".." in the name.
    std::string full = localPath(joined);
    // A sequence name (clip_.dpx, as listings give it) or one of its frames stands for the
    // whole sequence: its first frame and the size of all its frames.
    std::optional<std::uint64_t> sequenceSize;
    if (const auto sequence = img::ImgSequence::createForPath(full)) {
        const std::string real = sequenceStart(*sequence, full);
        // An empty result means that no frame was found; the path then stays as it is and is
        // treated as a plain file.
        if (!real.empty()) {
            full = real;
            request.logger().trace("Getting image sequence file real file path: [" + full + "]",
                                   kSource, __LINE__);
            sequenceSize = sequence->totalSize(full);
        }
    }
    // Comes after the sequence step, because a name like clip_.dpx need not exist on disk while
    // its first frame does.
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        throw VAPIException(error, windowsErrorText(error));
    }
    // The entry keeps the name the client asked for, even when the path now points to the first
    // frame. The size is the sequence total if there is one, and the MIME type is that of the
    // resolved file.
    const std::string name = lastComponent(request.filename());
    reply.addFile(request.filename(), withoutExtension(name), name,
                  sequenceSize.value_or(static_cast<std::uint64_t>(st.st_size)), false,
                  mimeTypeOf(request.includeMime(), full));
    return full;
}

ResponsePtr getFile(Request& request) {
    if (cloud::isS3Source(request)) return cloud::s3GetFile(request);
    if (namesS3(request, false)) refuseS3(request, false);
    Poco::AutoPtr<core::ResponseGetFiles> reply(new core::ResponseGetFiles(request.replyStream()));
    resolveFile(request, *reply);
    return reply;
}

ResponsePtr getFilePayload(Request& request) {
    if (namesS3(request, false)) refuseS3(request, false);
    Poco::AutoPtr<core::ResponseDecodeFrame> reply(
        new core::ResponseDecodeFrame(request.replyStream()));
    try {
        if (request.filename().empty()) return reply;
        // Opened once, below its root, and sent from that descriptor: no later link swap counts.
        OpenedPath file = openPayloadFile(request.filename());
        struct stat st {};
        // The limit is exclusive: a file of exactly 20971520 bytes gets an empty body, like a
        // missing one. The size is taken from the open descriptor, so it belongs to the file that
        // is sent.
        if (file.fd() >= 0 && ::fstat(file.fd(), &st) == 0 && st.st_size < kMaxPayloadSize) {
            // Copied before release gives the descriptor to the reply, which uses it from then on.
            const std::string path = file.path();
            reply->setOpenFile(file.release(), path);
        }
        return reply;
    } catch (...) {
        return failureReply(request, "file payload", "Generic exception getting file payload.");
    }
}

// Nothing to open gives an empty body, while a file that opens but cannot be decoded gives a 500
// reply.
ResponsePtr getImageThumbnail(Request& request) {
    if (namesS3(request, false)) refuseS3(request, false);
    Poco::AutoPtr<core::ResponseGetBinaryData> reply(
        new core::ResponseGetBinaryData(request.replyStream()));
    auto& logger = request.logger();
    try {
        if (request.filename().empty()) return reply;
        OpenedPath opened = openPayloadFile(request.filename());
        if (opened.fd() < 0) return reply;
        const std::string path = opened.path();
        QFile file;
        // QFile does not close a descriptor passed in this way. It stays with "opened", which is
        // declared first and so outlives the QFile and the reader.
        if (!file.open(opened.fd(), QIODevice::ReadOnly)) {
            logger.warning("Failed to read image [" + path + "].", kSource, __LINE__);
            return new core::ResponseError(request.replyStream(), 500, "Could not open image.");
        }
        // The size comes from the header: a small file may declare a picture whose pixels
        // alone would take gigabytes, so nothing larger is decoded.
        QImageReader reader(&file);
        const QSize size = reader.canRead() ? reader.size() : QSize();
        if (size.isValid() &&
            static_cast<std::int64_t>(size.width()) * size.height() > kMaxPixels) {
            logger.warning("Refused to decode image [" + path + "] of " +
                               std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                               " pixels.",
                           kSource, __LINE__);
            return new core::ResponseError(request.replyStream(), 500,
                                           "Image too large: more than 100 megapixels.");
        }
        QImage image;
        // An image whose header gives no size is refused too, because the pixel limit could not be
        // checked for it.
        if (!size.isValid() || !reader.read(&image) || image.isNull()) {
            logger.warning("Failed to read image [" + path + "].", kSource, __LINE__);
            return new core::ResponseError(request.replyStream(), 500, "Could not open image.");
        }
        // Smaller pictures are enlarged to the box as well: 80x50 becomes 160x100.
        const QImage scaled = image.scaled(kThumbnailWidth, kThumbnailHeight, Qt::KeepAspectRatio,
                                           Qt::SmoothTransformation);
        // Encoded in memory first, so a failed save has put no image bytes into the reply before
        // the error is returned.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !scaled.save(&buffer, "JPG")) {
            logger.error("Failed to save rescaled from image [" + path + "].", kSource, __LINE__);
            return new core::ResponseError(request.replyStream(), 500, "Could not scale image.");
        }
        reply->stream().write(bytes.constData(), bytes.size());
        return reply;
    } catch (...) {
        return failureReply(request, "thumbnail", "Generic exception getting thumbnail.");
    }
}

ResponsePtr getFileReady(Request& request) {
    if (cloud::isS3Source(request)) return cloud::s3GetFileReady(request);
    if (namesS3(request, false)) refuseS3(request, false);
    Poco::AutoPtr<core::ResponseGetFiles> reply(new core::ResponseGetFiles(request.replyStream()));
    const std::string path = resolveFile(request, *reply);
    auto& logger = request.logger();
    const std::string& id = request.id();
    auto markReady = [&] {
        if (!reply->markSingleReady())
            logger.warning("Failed to set file ready [" + path + "]-[" + id + "].", kSource,
                           __LINE__);
    };
    // A URL needs no watcher: resolveFile has already had a 200 answer for it.
    if (!core::toHttpUri(request.filename()).empty()) {
        markReady();
        return reply;
    }
    // Widened before multiplying, then checked, because the registry takes a 32-bit interval. A
    // period of 2147483 gives 2147483000 and passes; 2147484 is refused with EINVAL.
    const std::int64_t interval = static_cast<std::int64_t>(request.freadyPeriod()) * 1000;
    if (interval > INT32_MAX) throw VAPIException(EINVAL, windowsErrorText(EINVAL));
    auto& registry = FileReadyFactory::instance();
    auto watcher =
        registry.add(request.freadyType(), path, id, static_cast<std::int32_t>(interval));
    // Without a watcher the client still gets the file's entry, just not marked ready.
    if (!watcher) {
        logger.error("Could not create instance for file ready [" + request.freadyType() + "]-[" +
                         path + "]-[" + id + "]-[" + std::to_string(interval) + "].",
                     kSource, __LINE__);
        return reply;
    }
    // A file that is ready now needs no further watching, so its entry is removed under the same
    // path and id it was added with. Otherwise the watcher is left registered and the reply goes
    // out unmarked. A failed removal does not stop the marking.
    if (watcher->isReady()) {
        if (!registry.remove(path, id) && logger.debug())
            logger.debug("Failed to remove instance with [" + path + "]-[" + id + "].", kSource,
                         __LINE__);
        markReady();
    }
    return reply;
}

}  // namespace sarnel::storage
