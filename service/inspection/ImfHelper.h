// IMF file and package analysis through the analyser class in the service's Java VM, and the
// reading of its message lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace sarnel::inspection {

class JavaVm;
struct ImfPackageSummary;

// A file's messages: key false the warnings, key true the errors; empty when no analysis ran.
using ImfEvents = std::map<bool, std::vector<std::string>>;
using ImfPackageEvents = std::unordered_map<std::string, ImfEvents>;

// One file of a package; the two index files carry the kinds and ids "asset" and "volumeindex".
struct ImfAsset {
    std::string type;  // empty when kinds were not asked for
    std::string id;
    std::string path;  // relative to the package folder, as the analyser gives it
    int64_t size = 0;
    bool operator==(const ImfAsset&) const = default;
};

struct ImfPackageAssets {
    std::string packageId;  // from ASSETMAP.xml, else a random UUID
    std::vector<ImfAsset> assets;
};

class ImfHelper {
  public:
    // The process-wide helper on the process-wide VM.
    static ImfHelper& instance();
    explicit ImfHelper(const JavaVm& vm) : m_vm(vm) {}

    ImfEvents analyzeFile(const std::string& path) const;
    // The package's overall result: true when the analyser ran and reported no error.
    bool analyzePackage(const std::string& folder, ImfPackageEvents& out) const;
    // The package's files: the index files first, then the analyser's assets found in the folder.
    ImfPackageAssets packageAssets(const std::string& folder, bool withTypes) const;
    // The plain-text report of a package; empty when the analysis did not run.
    std::string packageReport(const std::string& folder) const;
    // The counts, references and application of the package's own documents; throws Poco
    // exceptions on a packing list or composition that does not parse.
    ImfPackageSummary packageSummary(const std::string& folder) const;

    // "<level>-<message>[Photon version:...": false when the line lacks that form.
    static bool parseMessage(const std::string& line, bool& isError, std::string& message);
    static bool isImfPackage(const std::string& path);
    // The name of the folder's entry called `name` ignoring letter case (the first in byte
    // order), or empty.
    static std::string entryIgnoringCase(const std::string& folder, const std::string& name);

    // The first element named "Id" (any case) of the folder's ASSETMAP.xml, without "urn:uuid:";
    // throws Poco exceptions on a file that does not parse.
    static void readAssetMapId(const std::string& folder, std::string& packageId);

  private:
    const JavaVm& m_vm;
};

}  // namespace sarnel::inspection
