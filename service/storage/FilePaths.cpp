#include "storage/FilePaths.h"

#include "core/VAPIException.h"
#include "storage/SystemErrorText.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace sarnel::storage {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse() { throw core::VAPIException(EACCES, windowsErrorText(EACCES)); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// True when inner equals outer or lies below it (both normal, absolute).
bool isInside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) return true;  // trailing "/"
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

fs::path canonicalOf(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(path), ec);
    if (ec) refuse();
    return canonical;
}

}  // namespace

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
        settings.shareRoot = config.getString("ShareRoot", settings.shareRoot);
        settings.fileRoots = splitRoots(config.getString("FileRoots", ""));
    } catch (const Poco::Exception&) {
        // no application (tools and unit tests): the defaults
    }
    return settings;
}

std::optional<ShareName> shareOf(const std::string& path) {
    if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]))
        return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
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

std::string localPath(const std::string& clientPath, const PathSettings& settings) {
    std::string text = clientPath;
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path path;
    if (const auto share = shareOf(clientPath)) {
        for (const auto& name : {share->server, share->share})
            if (name == "." || name == "..") refuse();
        const fs::path folder = shareFolder(*share, settings);
        // The text after the server and share names stays inside the share.
        std::size_t at = 2;
        for (int names = 0; names < 2; ++names) {
            while (at < text.size() && text[at] == '/') ++at;
            while (at < text.size() && text[at] != '/') ++at;
        }
        path = (folder / ("." + text.substr(at))).lexically_normal();
        if (!isInside(path, folder)) refuse();
    } else {
        path = fs::path(text).lexically_normal();
    }
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    if (settings.fileRoots.empty()) return path.string();
    const fs::path canonical = canonicalOf(path);
    for (const auto& root : settings.fileRoots)
        if (isInside(canonical, canonicalOf(root))) return canonical.string();
    refuse();
}

std::string localPath(const std::string& clientPath) {
    return localPath(clientPath, pathSettings());
}

std::string mediaInputPath(const std::string& clientPath, bool s3Object) {
    return s3Object || clientPath.find("://") != std::string::npos ? clientPath
                                                                   : localPath(clientPath);
}

bool isSpecialFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ||
           S_ISBLK(st.st_mode);
}

}  // namespace sarnel::storage
