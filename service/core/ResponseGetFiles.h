// File listings of GetFile, GetFileReady and ListFiles: an array of FileEntry objects.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sarnel::core {

struct FileEntry {
    std::string filepath;
    std::string basepath;
    std::string filename;
    std::uint64_t size = 0;
    bool is_dir = false;
    std::string package_id;
    std::string imf_uuid;
    std::string mime;  // written only when not empty
    bool is_ready = false;
};

class ResponseGetFiles : public Response {
  public:
    using Response::Response;

    void addFile(const std::string& filepath, const std::string& basepath,
                 const std::string& filename, std::uint64_t size, bool isDir,
                 const std::string& mime);
    void addPackageFile(const std::string& filepath, const std::string& basepath,
                        const std::string& filename, std::uint64_t size, bool isDir,
                        const std::string& packageId, const std::string& imfUuid,
                        const std::string& mime);
    // Marks the one entry of a single-entry list ready; false (and no change) otherwise.
    bool markSingleReady();
    const std::vector<FileEntry>& entries() const { return m_entries; }

    void write() override;

  private:
    std::vector<FileEntry> m_entries;
};

}  // namespace sarnel::core
