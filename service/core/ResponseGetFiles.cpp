#include "core/ResponseGetFiles.h"

#include "core/JsonScope.h"
#include "platform/Utf.h"

#include <Poco/Logger.h>

#include <cstdio>

namespace sarnel::core {

namespace {

// A name on disk need not be UTF-8, but the reply must be: each invalid byte becomes U+FFFD,
// and the raw name goes to the log with its bytes outside printable ASCII as \xNN.
std::string replyText(const std::string& name) {
    namespace platform = vontrix::platform;
    std::string valid = platform::utf16ToUtf8(platform::utf8ToUtf16(name));
    if (valid == name) return valid;
    std::string raw;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            raw += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            raw += hex;
        }
    }
    Poco::Logger& log = Poco::Logger::get("Application");
    if (log.warning()) log.warning("Listed name is not UTF-8: [" + raw + "].");
    return valid;
}

}  // namespace

void ResponseGetFiles::addFile(const std::string& filepath, const std::string& basepath,
                               const std::string& filename, std::uint64_t size, bool isDir,
                               const std::string& mime) {
    addPackageFile(filepath, basepath, filename, size, isDir, "", "", mime);
}

void ResponseGetFiles::addPackageFile(const std::string& filepath, const std::string& basepath,
                                      const std::string& filename, std::uint64_t size, bool isDir,
                                      const std::string& packageId, const std::string& imfUuid,
                                      const std::string& mime) {
    m_entries.push_back(
        FileEntry{filepath, basepath, filename, size, isDir, packageId, imfUuid, mime, false});
}

bool ResponseGetFiles::markSingleReady() {
    if (m_entries.size() != 1) return false;
    m_entries.front().is_ready = true;
    return true;
}

void ResponseGetFiles::write() {
    auto& h = m_json;
    JsonArrayScope list(h);
    for (const auto& e : m_entries) {
        JsonObjectScope entry(h);
        h.key("filepath");
        h.value(replyText(e.filepath));
        h.key("filename");
        h.value(replyText(e.filename));
        h.key("basepath");
        h.value(replyText(e.basepath));
        h.key("size");
        h.value(static_cast<Poco::UInt64>(e.size));
        h.key("is_dir");
        h.value(e.is_dir);
        h.key("is_ready");
        h.value(e.is_ready);
        h.key("package_id");
        h.value(e.package_id);
        h.key("imf_uuid");
        h.value(e.imf_uuid);
        if (!e.mime.empty()) {
            h.key("mime");
            h.value(e.mime);
        }
    }
}

}  // namespace sarnel::core
