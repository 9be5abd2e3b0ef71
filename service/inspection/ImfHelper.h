// IMF file and package analysis through the analyser class in the service's Java VM, and the
// reading of its message lines.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace sarnel::inspection {

class JavaVm;

// A file's messages: key false the warnings, key true the errors; empty when no analysis ran.
using ImfEvents = std::map<bool, std::vector<std::string>>;
using ImfPackageEvents = std::unordered_map<std::string, ImfEvents>;

class ImfHelper {
  public:
    // The process-wide helper on the process-wide VM.
    static ImfHelper& instance();
    explicit ImfHelper(const JavaVm& vm) : m_vm(vm) {}

    ImfEvents analyzeFile(const std::string& path) const;
    // The package's overall result: true when the analyser ran and reported no error.
    bool analyzePackage(const std::string& folder, ImfPackageEvents& out) const;
    // The plain-text report of a package; empty when the analysis did not run.
    std::string packageReport(const std::string& folder) const;

    // "<level>-<message>[Photon version:...": false when the line lacks that form.
    static bool parseMessage(const std::string& line, bool& isError, std::string& message);
    static bool isImfPackage(const std::string& path);

  private:
    const JavaVm& m_vm;
};

}  // namespace sarnel::inspection
