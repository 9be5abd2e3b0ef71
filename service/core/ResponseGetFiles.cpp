#include "core/ResponseGetFiles.h"

#include "core/JsonScope.h"

namespace sarnel::core {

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
        h.value(e.filepath);
        h.key("filename");
        h.value(e.filename);
        h.key("basepath");
        h.value(e.basepath);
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
