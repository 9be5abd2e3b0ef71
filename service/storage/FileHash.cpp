#include "storage/FileHash.h"

#include "projects/Log.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sarnel::hash {

namespace {

constexpr const char* kSource = "FileHash";

// Adds exactly n bytes read at offset to the digest; false on a short read.
bool readIntoHash(Poco::MD5Engine& md5, std::ifstream& in, std::uint64_t offset, std::uint64_t n) {
    std::vector<char> buffer(n);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(buffer.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::uint64_t>(in.gcount()) != n) return false;
    md5.update(buffer.data(), buffer.size());
    return true;
}

}  // namespace

std::string digestBlocks(const std::string& path, unsigned unit) {
    struct stat st {};
    // Only regular files: a FIFO or a device would block or never end.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    Poco::MD5Engine md5;
    const std::uint64_t u = unit;
    if (size <= 24 * u) {
        if (!readIntoHash(md5, in, 0, size)) return {};
    } else {
        if (!readIntoHash(md5, in, 0, 4 * u) || !readIntoHash(md5, in, (size - 4 * u) / 2, 4 * u) ||
            !readIntoHash(md5, in, size - 8 * u, 8 * u))
            return {};
        md5.update(std::to_string(size));
    }
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string OstrelleHash::hash(const std::string& path) const {
    auto& logger = projects::applicationLogger();
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return {};
        const std::string hex = digestBlocks(path, 4096);
        if (hex.empty()) {
            SARNEL_LOG(logger, warning, kSource, "Failed to obtain hash for file: [" + path + "].");
            return {};
        }
        const std::string text = "2:" + hex;
        SARNEL_LOG(logger, trace, kSource,
                   "Hash for file: [" + std::filesystem::path(path).filename().string() + "] is [" +
                       text + "].");
        return text;
    } catch (const std::exception& e) {
        SARNEL_LOG(logger, error, kSource, std::string("Exception building hash : ") + e.what());
        return {};
    }
}

}  // namespace sarnel::hash
