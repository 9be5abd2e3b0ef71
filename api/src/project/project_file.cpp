// Saving and loading project files.
#include "project/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "project/project_table.h"

namespace vontrix::project {

namespace {

bool writeAll(int fd, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

size_t readUpTo(int fd, void* data, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(data);
    size_t total = 0;
    while (total < size) {
        ssize_t n = ::read(fd, p + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

// True when the file at path holds exactly head and image: polling a finished project closes it
// again and again, and rewriting the same 798 KB each time costs more than reading them.
bool fileHolds(const std::string& path, const uint8_t* head, size_t headSize,
               const std::vector<uint8_t>& image) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<size_t>(st.st_size) == headSize + image.size();
    if (same) {
        std::vector<uint8_t> stored(headSize + image.size());
        same = readUpTo(fd, stored.data(), stored.size()) == stored.size() &&
               std::memcmp(stored.data(), head, headSize) == 0 &&
               std::memcmp(stored.data() + headSize, image.data(), image.size()) == 0;
    }
    ::close(fd);
    return same;
}

}  // namespace

int32_t saveProjectFile(const char* key, bool force) {
    int index = findSlot(key, true);
    if (index < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(index);
    if (s.is_analysis_project == 0 && !force) return VONTRIX_RESULT_OK;

    // Named after the project's own key even when found by a sub-stream GUID: a file under
    // another name would not load as this project.
    std::string name = keyText(s.guid);
    if (!Vontrix_IsValidProjectKey(name.c_str()))
        return VONTRIX_RESULT_ERROR_CANNOT_STORE_PROJECT_BIN;
    std::string path = outputFolder(s) + name + kProjectFileSuffix;
    std::string temp = path + ".tmp" + std::to_string(::getpid());

    // Copy first: the slot may change while the file is written.
    std::vector<uint8_t> image(kSlotImageSize);
    std::memcpy(image.data(), &s, kSlotImageSize);

    uint8_t head[kProjectFileHeadSize] = {};
    uint64_t magic = kProjectFileMagic;
    uint64_t version = kProjectFileVersion;
    std::memcpy(head, &magic, 8);
    std::memcpy(head + 8, &version, 8);
    if (fileHolds(path, head, sizeof head, image)) return VONTRIX_RESULT_OK;

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return VONTRIX_RESULT_ERROR_CANNOT_STORE_PROJECT_BIN;
    bool ok = writeAll(fd, head, sizeof head) && writeAll(fd, image.data(), image.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return VONTRIX_RESULT_ERROR_CANNOT_STORE_PROJECT_BIN;
    }
    return VONTRIX_RESULT_OK;
}

int32_t loadProjectFile(const std::string& folder, const std::string& fileName, uint8_t* slotImage,
                        VontrixProjectInfo* info) {
    std::string path = folder + fileName;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    }

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSlotImageSize]());
    uint8_t head[kProjectFileHeadSize] = {};
    size_t headRead = readUpTo(fd, head, sizeof head);
    uint64_t magic = 0;
    std::memcpy(&magic, head, 8);
    int32_t version;
    if (headRead == sizeof head && magic == kProjectFileMagic) {
        std::memcpy(&version, head + 8, 4);
    } else {
        version = static_cast<size_t>(st.st_size) < kHeaderlessV0Limit ? 0 : -1;
        ::lseek(fd, 0, SEEK_SET);
    }
    size_t bodyLength = readUpTo(fd, buffer.get(), kSlotImageSize);
    ::close(fd);

    // The folder the file was read from is the project's output folder (current layout place).
    std::u16string wideFolder = toWide(folder);
    size_t chars = std::min(wideFolder.size(), size_t{255});
    std::memset(buffer.get() + kOutputFolderOffset, 0, 512);
    std::memcpy(buffer.get() + kOutputFolderOffset, wideFolder.data(), chars * 2);

    if (bodyLength < kMinimumBodySize) return VONTRIX_RESULT_ERROR_INCOMPATIBLE_PROJECT_VERSION;

    int32_t result = VONTRIX_RESULT_OK;
    if (version == 4) {
        std::memcpy(slotImage, buffer.get(), kSlotImageSize);
    } else if (version == 3) {
        convertProjectV3(buffer.get(), slotImage);
    } else {
        std::unique_ptr<uint8_t[]> v2(new uint8_t[kVersion2ImageSize]());
        bool known = true;
        if (version == 2) {
            std::memcpy(v2.get(), buffer.get(), kVersion2ImageSize);
        } else if (bodyLength < kShortBodyLimit) {
            convertProjectShort(buffer.get(), v2.get());
        } else if (version == 0) {
            convertProjectV0(buffer.get(), v2.get());
        } else if (version == -1) {
            convertProjectHeaderless(buffer.get(), v2.get());
        } else if (version == 1) {
            convertProjectV1(buffer.get(), v2.get());
        } else {
            known = false;
            result = VONTRIX_RESULT_ERROR_INCOMPATIBLE_PROJECT_VERSION;
        }
        if (known) convertProjectV2(v2.get(), slotImage);
    }
    std::memcpy(info, slotImage + offsetof(VontrixProjectSlot, info), sizeof(VontrixProjectInfo));
    // A project is known by its key: a file under another key's name, or one whose key is
    // missing or could not name a file (random or zeroed bytes), is no project of this name.
    const std::string storedKey = keyText(reinterpret_cast<const char*>(slotImage));
    if (result == VONTRIX_RESULT_OK && (!Vontrix_IsValidProjectKey(storedKey.c_str()) ||
                                        fileName != storedKey + kProjectFileSuffix))
        result = VONTRIX_RESULT_ERROR_INCOMPATIBLE_PROJECT_VERSION;
    return result;
}

}  // namespace vontrix::project
