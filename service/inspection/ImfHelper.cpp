/*
 * Calls the analyser's static Java methods and turns the rows of strings they return into events,
 * asset lists or report text. The calls are made only when the VM is loaded and the path has
 * passed a check on disk; a call without a result ends in an empty or false answer, not an
 * exception. Package events and the package report share one Java method and gatherRows, and
 * differ in how they treat keys and lines. The asset list joins the analyser's rows with sizes
 * measured on disk and the id read from the asset map.
 */
#include "inspection/ImfHelper.h"

#include <Poco/DOM/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NodeFilter.h>
#include <Poco/DOM/NodeIterator.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

#include <filesystem>
#include <system_error>

#include "inspection/ImfSummary.h"
#include "inspection/JavaVm.h"
#include "projects/Log.h"

namespace sarnel::inspection {

namespace {

namespace fs = std::filesystem;

const char* const kSource = "ImfHelper";
const char* const kAnalyzer = "com/netflix/imflibrary/app/IMPAnalyzer";
const char* const kVirtualTrack = "Virtual Track Conformance";

// The last strings are JNI descriptors: one String in, String[] or String[][] out, with Z for the
// boolean withTypes. The arguments given to m_vm.call have to match them in number and type.
JavaStaticMethod g_analyzeFile{kAnalyzer, "analyzeFile", "(Ljava/lang/String;)[Ljava/lang/String;"};
// Both the package events and the package report come from this one method.
JavaStaticMethod g_analyzePackage{kAnalyzer, "analyzePackage",
                                  "(Ljava/lang/String;)[[Ljava/lang/String;"};
JavaStaticMethod g_packageAssets{kAnalyzer, "packageAssets",
                                 "(Ljava/lang/String;Z)[[Ljava/lang/String;"};

bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::u8path(path), ec);
}

// The analyser reads what it is given to the end: a FIFO, socket or device would hold the VM
// for ever, so only regular files are handed over, as the package's own assets are.
bool regularFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::u8path(path), ec);
}

std::string removeAll(std::string text, const std::string& what) {
    // Searches from the start after each cut, so a match formed by joining the two ends is removed
    // too. `what` must not be empty, since an empty text is found every time and the loop would
    // not end.
    for (size_t p; (p = text.find(what)) != std::string::npos;) text.erase(p, what.size());
    return text;
}

const char* const kAssetMap = "ASSETMAP.xml";
const char* const kVolumeIndex = "VOLINDEX.xml";

// The size of a regular file inside the folder; -1 when missing or when the path leads outside.
int64_t sizeInside(const fs::path& folder, const std::string& path) {
    std::error_code ec;
    // Both paths are resolved, symbolic links and ".." included, before they are compared.
    // "sub/../a.mxf" becomes "a.mxf" and is accepted, while "../b.mxf", an absolute path elsewhere
    // or a link leading out of the folder gives a relative path starting with "..". A missing file
    // can still be resolved and is turned down by the regular file check.
    const fs::path base = fs::weakly_canonical(folder, ec);
    const fs::path file = fs::weakly_canonical(base / fs::u8path(path), ec);
    if (ec) return -1;
    const auto rel = file.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return -1;
    if (!fs::is_regular_file(file, ec)) return -1;
    const auto size = fs::file_size(file, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// The analyser's rows by key; false (logged) on a row of a size other than 1 or 2.
bool gatherRows(const JavaRows& rows, bool keyTrimmed, bool wholeLine,
                std::map<std::string, ImfEvents>& out, bool& anyError) {
    for (const auto& row : rows) {
        // Rows before the bad one stay in `out`: analyzePackage still hands them over with a false
        // result, while packageReport drops them.
        if (row.empty() || row.size() > 2) {
            SARNEL_LOG(
                projects::applicationLogger(), warning, kSource,
                "Invalid size for error information array [" + std::to_string(row.size()) + "].");
            return false;
        }
        // Trimming turns "a.xml Virtual Track Conformance" into "a.xml", so these messages join
        // the file's other ones. The report keeps the full key, because it sorts its two sections
        // by that phrase.
        const std::string key = keyTrimmed ? Poco::trim(removeAll(row[0], kVirtualTrack)) : row[0];
        ImfEvents& events = out[key];
        // Creates both lists, so a row with a key but no message still makes the file appear, and
        // packageReport can use at() without an exception.
        events[false];
        events[true];
        bool isError = false;
        std::string message;
        // A line that does not parse is dropped and does not count as an error.
        if (row.size() == 2 && ImfHelper::parseMessage(row[1], isError, message)) {
            events[isError].push_back(wholeLine ? row[1] : message);
            anyError |= isError;
        }
    }
    return true;
}

}  // namespace

ImfHelper& ImfHelper::instance() {
    // Built once, on the first call, even when several threads arrive together. The helper keeps
    // just a reference, so the VM has to outlive it.
    static ImfHelper helper(JavaVm::instance());
    return helper;
}

bool ImfHelper::parseMessage(const std::string& line, bool& isError, std::string& message) {
    // "WARNING-No audio[Photon version:x]" splits at p = 7 and q = 16, giving the message "No
    // audio" and isError false. The first hyphen separates the level, so later ones stay in the
    // message. A level other than WARNING, even an unknown one, counts as an error. When false is
    // returned the output arguments are unchanged.
    const size_t p = line.find('-');
    if (p == std::string::npos) return false;
    const size_t q = line.find("[Photon version:", p + 1);
    if (q == std::string::npos) return false;
    message = Poco::trim(line.substr(p + 1, q - p - 1));
    isError = Poco::icompare(line.substr(0, p), "WARNING") != 0;
    return true;
}

bool ImfHelper::isImfPackage(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::u8path(path), ec) &&
           !entryIgnoringCase(path, kAssetMap).empty();
}

std::string ImfHelper::entryIgnoringCase(const std::string& folder, const std::string& name) {
    std::error_code ec;
    std::string found;
    // The order of a directory listing is unspecified, so the smallest name is kept to give the
    // same answer each time: "ASSETMAP.xml" wins over "assetmap.xml". A folder that cannot be
    // opened yields an empty name, and a read error ends the scan without throwing.
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (Poco::icompare(entry, name) == 0 && (found.empty() || entry < found)) found = entry;
    }
    return found;
}

ImfEvents ImfHelper::analyzeFile(const std::string& path) const {
    if (!m_vm.loaded()) return {};
    if (!regularFile(path)) return {{false, {}}, {true, {"IMF asset file not found: " + path}}};
    const auto lines = m_vm.call(g_analyzeFile, path);
    if (!lines) return {};
    // Both keys are set in advance, so that a file without findings differs from the empty map
    // that means no analysis ran.
    ImfEvents events{{false, {}}, {true, {}}};
    for (const auto& row : *lines) {
        bool isError = false;
        std::string message;
        if (!row.empty() && parseMessage(row[0], isError, message))
            events[isError].push_back(message);
    }
    return events;
}

bool ImfHelper::analyzePackage(const std::string& folder, ImfPackageEvents& out) const {
    if (!m_vm.loaded() || !exists(folder)) return false;
    const auto rows = m_vm.call(g_analyzePackage, folder);
    if (!rows) return false;
    std::map<std::string, ImfEvents> gathered;
    bool anyError = false;
    // Warnings alone leave the result true; an error or a malformed row makes it false. Entries
    // already in `out` are kept unless a key comes up again.
    const bool valid = gatherRows(*rows, true, false, gathered, anyError);
    for (auto& [key, events] : gathered) out[key] = std::move(events);
    return valid && !anyError;
}

void ImfHelper::readAssetMapId(const std::string& folder, std::string& packageId) {
    const std::string name = entryIgnoringCase(folder, kAssetMap);
    Poco::AutoPtr<Poco::XML::Document> doc;
    if (!name.empty()) doc = parseImfDocument((fs::u8path(folder) / name).string());
    if (!doc) throw Poco::FileNotFoundException(std::string(kAssetMap));
    Poco::XML::NodeIterator it(doc, Poco::XML::NodeFilter::SHOW_ELEMENT);
    for (Poco::XML::Node* node = it.nextNode(); node; node = it.nextNode()) {
        // Elements come in document order and the local name ignores a namespace prefix, so
        // "am:Id" matches too. When no element matches, packageId keeps the value the caller put
        // in.
        if (Poco::icompare(node->localName(), "Id") != 0) continue;
        packageId = removeAll(node->innerText(), "urn:uuid:");
        return;
    }
}

ImfPackageAssets ImfHelper::packageAssets(const std::string& folder, bool withTypes) const {
    ImfPackageAssets result;
    // Set first so that each early return and a failed read of the asset map still leave an id. It
    // is new on each call and cannot identify the package from one call to the next.
    result.packageId = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    const fs::path dir = fs::u8path(folder);
    // Index files are found ignoring letter case, as on the file systems packages come from.
    const std::string assetMap = entryIgnoringCase(folder, kAssetMap);
    const std::string volumeIndex = entryIgnoringCase(folder, kVolumeIndex);
    if (!m_vm.loaded() || assetMap.empty() || sizeInside(dir, assetMap) < 0) return result;
    const auto rows = m_vm.call(g_packageAssets, folder, withTypes);
    if (!rows) return result;
    Poco::Logger& logger = projects::applicationLogger();
    auto addAssetMap = [&](bool afterEmptyList) {
        // Measured again because the Java call lies in between and the file may have gone
        // meanwhile.
        const int64_t size = sizeInside(dir, assetMap);
        if (size < 0) {
            SARNEL_LOG(
                logger, error, kSource,
                "File [" + std::string(kAssetMap) + "] does not exist inside [" + folder + "].");
            return;
        }
        result.assets.push_back({withTypes ? "asset" : "", "asset", assetMap, size});
        // The entry is already listed at this point, so an asset map that does not parse costs the
        // package just its id.
        try {
            readAssetMapId(folder, result.packageId);
        } catch (const Poco::Exception& e) {
            const std::string text = std::string(afterEmptyList ? "invalid [" : "[") + kAssetMap +
                                     "] - [" + e.message() + ":" + e.displayText() + "].";
            if (afterEmptyList)
                SARNEL_LOG(logger, warning, kSource, "Poco exception while reading " + text);
            else
                SARNEL_LOG(logger, error, kSource, "Poco exception while reading " + text);
        }
    };
    if (rows->empty()) {
        std::error_code ec;
        SARNEL_LOG(logger, error, kSource,
                   "IMP from [" + fs::weakly_canonical(dir, ec).string() + "] returned no files.");
        addAssetMap(true);
        return result;
    }
    for (size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        // A row holds path, id and type, in that order. One of another size ends the list, but the
        // assets added before it are kept.
        if (row.size() != 3) {
            SARNEL_LOG(
                logger, warning, kSource,
                "Invalid size for asset information array [" + std::to_string(row.size()) + "].");
            break;
        }
        if (i == 0) {
            addAssetMap(false);
            // The volume index is optional: without it nothing is logged as wrong.
            const int64_t size = volumeIndex.empty() ? -1 : sizeInside(dir, volumeIndex);
            if (size >= 0) {
                result.assets.push_back(
                    {withTypes ? "volumeindex" : "", "volumeindex", volumeIndex, size});
                SARNEL_LOG(logger, trace, kSource,
                           "Added [" + std::string(kVolumeIndex) + "] to the package contents.");
            }
        }
        // The size comes from the disk, not from the analyser. An asset that is missing or lies
        // outside the folder is left out and the loop goes on.
        const int64_t size = sizeInside(dir, row[0]);
        if (size < 0) {
            SARNEL_LOG(logger, warning, kSource, "IMF asset with path [" + row[0] + "] not found.");
            continue;
        }
        result.assets.push_back({withTypes ? row[2] : "", row[1], row[0], size});
    }
    return result;
}

std::string ImfHelper::packageReport(const std::string& folder) const {
    if (!m_vm.loaded() || !exists(folder)) return {};
    const auto rows = m_vm.call(g_analyzePackage, folder);
    if (!rows) return {};
    std::map<std::string, ImfEvents> gathered;
    bool anyError = false;
    // One malformed row gives an empty report, not a partial one.
    if (!gatherRows(*rows, false, true, gathered, anyError)) return {};

    const std::string rule(74, '=');
    auto block = [&](bool virtualTrack) {
        std::string text;
        for (const auto& [key, events] : gathered) {
            // Runs over the same sorted map twice: block(false) takes the keys without the phrase,
            // block(true) those with it, so each key lands in exactly one section.
            if ((key.find(kVirtualTrack) != std::string::npos) != virtualTrack) continue;
            const auto& warnings = events.at(false);
            const auto& errors = events.at(true);
            text += key + " has " + std::to_string(errors.size()) + " errors and " +
                    std::to_string(warnings.size()) + " warnings\n";
            for (const auto& m : warnings) text += "\t\t" + m + "\n";
            for (const auto& m : errors) text += "\t\t" + m + "\n";
        }
        return text;
    };
    return rule + "\nAnalyzing IMF package " + folder + "\n" + rule + "\n" + block(false) +
           "\n\n\n" + rule + "\n" + kVirtualTrack + "\n" + rule + "\n" + block(true);
}

}  // namespace sarnel::inspection
