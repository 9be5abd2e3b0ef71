/*
 * Turns a path sent by a client into a place on this machine, or refuses it with a VAPIException.
 * mappedPath resolves file URLs, share names and back slashes, canonicalOf follows links, and
 * rootOf tests the result against the guarded folders and the file roots. localPath stops there
 * and returns text, while openForReading and openParentForWriting go on through openConfined and
 * return descriptors whose place was tested again after opening. The rules come from a
 * PathSettings, which pathSettings builds from the configuration unless the caller brings one.
 */
#include "storage/FilePaths.h"

#include "core/Paths.h"
#include "core/TlsServer.h"
#include "core/VAPIException.h"
#include "storage/SystemErrorText.h"

#include "platform/OpenBeneath.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace sarnel::storage {

namespace fs = std::filesystem;

namespace {

// Being noreturn, it can stand at the end of rootOf and mediaInputPath in place of a return value.
[[noreturn]] void refuse(int code = EACCES) {
    throw core::VAPIException(code, windowsErrorText(code));
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when inner equals outer or lies below it (both normal, absolute).
bool isInside(const fs::path& inner, const fs::path& outer) {
    // Compares whole elements, not characters: "/media/a" lies inside "/media", but "/media2/a"
    // does not, although the text begins alike.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) return true;  // trailing "/"
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// weakly_canonical follows links in the part that exists and only normalises the rest, so the path
// of a new file can be tested before the file is there. An error refuses the path rather than
// leave it untested.
fs::path canonicalOf(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) refuse();
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) refuse();
    return canonical;
}

// Stream addresses the worker opens itself; anything else with a scheme is no media input.
bool isStreamScheme(const std::string& scheme) {
    static const char* const kSchemes[] = {"http", "https", "udp", "rtp",
                                           "rtsp", "rtmp",  "srt", "tcp"};
    return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                       [&](const char* s) { return Poco::icompare(scheme, s) == 0; });
}

// The scheme of "scheme://...", empty when the text has none.
std::string schemeOf(const std::string& text) {
    const auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return {};
    const std::string scheme = text.substr(0, colon);
    const bool plain = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return plain ? scheme : std::string();
}

// The local path of "file:///path" or "file://localhost/path", percent-decoded.
std::string fileUrlPath(const std::string& url) {
    std::string rest = url.substr(url.find("://") + 3);
    const auto slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    if (slash == std::string::npos || (!host.empty() && Poco::icompare(host, "localhost") != 0))
        refuse();
    std::string path;
    Poco::URI::decode(rest.substr(slash), path);
    return path;
}

// The file-system form of a client path before any link is followed.
fs::path mappedPath(const std::string& clientPath, const PathSettings& settings) {
    if (Poco::icompare(schemeOf(clientPath), "file") == 0)
        return mappedPath(fileUrlPath(clientPath), settings);
    std::string text = clientPath;
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path path;
    if (const auto share = shareOf(clientPath)) {
        // shareFolder would fold such names away and yield a folder higher up, and the isInside
        // test below would then measure against that wrong folder.
        for (const auto& name : {share->server, share->share})
            if (name == "." || name == "..") refuse();
        const fs::path folder = shareFolder(*share, settings);
        // The text after the server and share names stays inside the share.
        std::size_t at = 2;
        for (int names = 0; names < 2; ++names) {
            while (at < text.size() && text[at] == '/') ++at;
            while (at < text.size() && text[at] != '/') ++at;
        }
        // The "." keeps the rest relative, since joining a text that begins with a slash would
        // replace folder. "//server/share/../x" normalises to a path beside the share and fails
        // the next test.
        path = (folder / ("." + text.substr(at))).lexically_normal();
        if (!isInside(path, folder)) refuse();
    } else {
        path = fs::path(text).lexically_normal();
    }
    // "/media/a/" has an empty last element after normalising; dropping it gives "/media/a", so
    // filename and parent_path work as expected. "/" has no relative part and stays.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

// neverRead holds for both kinds of access, neverWritten for writing only. Guards are made
// canonical too, so one that is reached through a link is compared at its real place.
bool isGuarded(const fs::path& canonical, const PathSettings& settings, Access access) {
    auto within = [&](const std::vector<std::string>& guards) {
        return std::any_of(guards.begin(), guards.end(), [&](const std::string& guard) {
            return isInside(canonical, canonicalOf(guard));
        });
    };
    return within(settings.neverRead) || (access == Access::Write && within(settings.neverWritten));
}

struct Confined {
    fs::path canonical;  // the path with every link followed
    fs::path root;       // the canonical file root it lies in; "/" when nothing confines
};

// Where a canonical path lies; refuses a guarded path or one outside every root.
fs::path rootOf(const fs::path& canonical, const PathSettings& settings, Access access) {
    // Tested before the roots, so a guarded folder stays closed even inside a file root.
    if (isGuarded(canonical, settings, access)) refuse();
    if (settings.fileRoots.empty()) return "/";
    for (const auto& root : settings.fileRoots) {
        const fs::path folder = canonicalOf(root);
        // With nested roots the first in list order wins. openConfined compares this result with
        // an earlier one, so both calls need the same settings.
        if (isInside(canonical, folder)) return folder;
    }
    refuse();
}

Confined confine(const std::string& clientPath, const PathSettings& settings, Access access) {
    const fs::path canonical = canonicalOf(mappedPath(clientPath, settings));
    return {canonical, rootOf(canonical, settings, access)};
}

// Opens `path` (canonical, below `root`) with no link followed on the way and checks that
// what was opened still lies where the check found it.
OpenedPath openConfined(const Confined& where, const fs::path& path, const PathSettings& settings,
                        Access access, int flags) {
    OpenedPath root(::open(where.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), where.root);
    if (root.fd() < 0) refuse(errno);
    // "/media/a/b.mov" below "/media" becomes "a/b.mov". The root itself gives ".", which is
    // passed as an empty text.
    const fs::path relative = path.lexically_relative(where.root);
    OpenedPath opened(
        vontrix::platform::openBeneath(root.fd(), relative == "." ? "" : relative.string(), flags),
        path.string());
    if (opened.fd() < 0) refuse(errno);
    // Folders may be moved or replaced between the test and the open, so the place of the opened
    // object is asked for and tested anew. On refusal the destructor of opened closes the
    // descriptor.
    const std::string real = vontrix::platform::descriptorPath(opened.fd());
    if (real.empty() || rootOf(fs::path(real), settings, access) != where.root) refuse();
    return opened;
}

}  // namespace

// A negative descriptor means that the object owns nothing, as after a move, a release or a failed
// open.
OpenedPath::~OpenedPath() {
    if (m_fd >= 0) ::close(m_fd);
}

OpenedPath::OpenedPath(OpenedPath&& other) noexcept
    : m_fd(other.release()), m_path(std::move(other.m_path)) {}

OpenedPath& OpenedPath::operator=(OpenedPath&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.release();
        m_path = std::move(other.m_path);
    }
    return *this;
}

// The caller owns the descriptor from here on and has to close it.
int OpenedPath::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// "/media; /mnt/b;" gives two roots, "/media" and "/mnt/b".
std::vector<std::string> splitRoots(const std::string& text) {
    std::vector<std::string> roots;
    Poco::StringTokenizer parts(
        text, ";", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& part : parts) roots.push_back(part);
    return roots;
}

PathSettings pathSettings() {
    PathSettings settings;
    try {
        const auto& config = Poco::Util::Application::instance().config();
        const auto& paths = core::Paths::instance();
        const std::string root = paths.root();
        settings.shareRoot = config.getString("ShareRoot", settings.shareRoot);
        settings.fileRoots = splitRoots(config.getString("FileRoots", ""));
        // One default root stands in when none is configured, so an empty list, which means no
        // confinement, does not come from a missing setting.
        if (settings.fileRoots.empty()) settings.fileRoots.push_back(root + "media");
        // "certs/server.key" is put below root, an absolute path is kept. No separator is added,
        // so root has to end in a slash.
        auto inRoot = [&](const std::string& path) {
            return path.empty() || path.front() == '/' ? path : root + path;
        };
        // The service's secrets and settings: what a file action may neither read nor change.
        settings.neverRead = {
            root + "certs",
            root + "registry",
            paths.registryDir(),
            inRoot(config.getString(core::kServerPrivateKeyKey, "certs/server.key")),
        };
        // Programs, logs, project state, the Java runtime, the web application and its
        // update console, the PDF generator: what a file action may not change.
        settings.neverWritten = {
            paths.exeDir(),
            root + "bin",
            root + "VAPI",
            paths.logDir(),
            paths.vapiOutDir(),
            root + "out",
            paths.outDir(),
            root + "photon",
            root + "httpd",
            paths.phpDir(),
            root + "update",
            paths.reportServerDir(),
            inRoot(config.getString(core::kServerCertificateKey, "certs/server.crt")),
        };
    } catch (const Poco::Exception&) {
        // no application (tools and unit tests): the defaults
    }
    return settings;
}

std::optional<ShareName> shareOf(const std::string& path) {
    // Exactly two leading separators of either kind mark a share; "///a/b" is an ordinary path.
    if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]))
        return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    // The index runs one past the end so that the last name is closed too: in "\\server\share" no
    // separator follows "share".
    for (std::size_t i = 2; i <= path.size() && parts.size() < 2; ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    if (parts.size() < 2) return std::nullopt;
    return ShareName{parts[0], parts[1]};
}

std::string shareFolder(const ShareName& share, const PathSettings& settings) {
    return (fs::path(settings.shareRoot) / share.server / share.share).lexically_normal().string();
}

std::string localPath(const std::string& clientPath, const PathSettings& settings, Access access) {
    if (clientPath.empty()) return clientPath;  // names nothing; each action says what that means
    const fs::path path = mappedPath(clientPath, settings);
    if (settings.fileRoots.empty() && settings.neverRead.empty() && settings.neverWritten.empty())
        return path.string();
    const fs::path canonical = canonicalOf(path);
    rootOf(canonical, settings, access);
    // With file roots the caller gets the canonical path, the one that was tested, with links
    // already followed. Without roots it gets the mapped path, where links keep their names.
    return settings.fileRoots.empty() ? path.string() : canonical.string();
}

std::string localPath(const std::string& clientPath, Access access) {
    return localPath(clientPath, pathSettings(), access);
}

std::string mediaInputPath(const std::string& clientPath, bool s3Object) {
    // The host's stream through the input ring is a name, not a path.
    if (s3Object || clientPath == "StreamingInput") return clientPath;
    const std::string scheme = schemeOf(clientPath);
    if (scheme.empty() || Poco::icompare(scheme, "file") == 0) return localPath(clientPath);
    // Stream addresses pass through unchanged and are not tested here; getFileInfo2 runs
    // checkOutboundUrl on the result. Other schemes are refused.
    if (isStreamScheme(scheme)) return clientPath;
    refuse();
}

bool isSpecialFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a FIFO counts as one. A path that cannot be examined counts
    // as not special.
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ||
           S_ISBLK(st.st_mode);
}

OpenedPath openForReading(const std::string& clientPath, const PathSettings& settings,
                          bool folderToo) {
    const Confined where = confine(clientPath, settings, Access::Read);
    // A handle that reads nothing first: a FIFO or device is refused before it is opened.
    OpenedPath handle = openConfined(where, where.canonical, settings, Access::Read, O_PATH);
    struct stat st {};
    struct statfs fsInfo {};
    if (::fstat(handle.fd(), &st) != 0 || ::fstatfs(handle.fd(), &fsInfo) != 0) refuse(errno);
    const bool wanted = S_ISREG(st.st_mode) || (folderToo && S_ISDIR(st.st_mode));
    // Files in proc and sysfs can report themselves as regular, so the mode test alone would let
    // them through.
    const bool kernelFile = fsInfo.f_type == PROC_SUPER_MAGIC || fsInfo.f_type == SYSFS_MAGIC;
    // Comes before the general test, which would answer EINVAL for a folder as well.
    if (!wanted && S_ISDIR(st.st_mode)) refuse(EISDIR);
    if (!wanted || kernelFile) refuse(EINVAL);
    // Reopens the object that was just tested through its descriptor. Opening by name again could
    // meet another file put there since.
    const std::string self = "/proc/self/fd/" + std::to_string(handle.fd());
    const int fd = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuse(errno);
    return OpenedPath(fd, handle.path());
}

OpenedPath openForReading(const std::string& clientPath, bool folderToo) {
    return openForReading(clientPath, pathSettings(), folderToo);
}

ParentFolder openParentForWriting(const std::string& clientPath, const PathSettings& settings) {
    const Confined where = confine(clientPath, settings, Access::Write);
    // A root cannot be a target: its parent lies outside it, and openConfined opens only what is
    // below the root.
    if (where.canonical == where.root || !where.canonical.has_filename()) refuse();
    ParentFolder parent;
    // Only the folder is opened, since the file may not exist yet. Work relative to this
    // descriptor stays in the tested folder even if its path changes.
    parent.folder = openConfined(where, where.canonical.parent_path(), settings, Access::Write,
                                 O_PATH | O_DIRECTORY);
    // Taken from the canonical path: if "/media/x.mov" links to "/media/b/y.mov", the folder is
    // "/media/b" and the name "y.mov".
    parent.name = where.canonical.filename().string();
    return parent;
}

ParentFolder openParentForWriting(const std::string& clientPath) {
    return openParentForWriting(clientPath, pathSettings());
}

}  // namespace sarnel::storage
