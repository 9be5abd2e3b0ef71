// ListFiles: one folder (optionally with every subfolder) as a list of file entries, or the
// machine's drives (the file roots when set, else the mounted file systems).
#pragma once

#include "core/Response.h"

#include <Poco/Glob.h>

#include <memory>
#include <string>
#include <vector>

namespace sarnel::core {
class Request;
}

namespace sarnel::storage {

// Case-insensitive glob patterns from comma-separated lists; folders always pass.
class FileFilters {
  public:
    void addIncludes(const std::string& patterns);
    void addExcludes(const std::string& patterns);
    bool passes(const std::string& name) const;

  private:
    static void add(std::vector<std::unique_ptr<Poco::Glob>>& list, const std::string& patterns);
    std::vector<std::unique_ptr<Poco::Glob>> m_includes;
    std::vector<std::unique_ptr<Poco::Glob>> m_excludes;
};

core::ResponsePtr listFiles(core::Request& request);

// Mount points of real file systems, in name order (pseudo file systems left out).
std::vector<std::string> mountedFileSystems();

}  // namespace sarnel::storage
