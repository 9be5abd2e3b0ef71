#include "inspection/ImfHelper.h"

#include <Poco/String.h>

#include <filesystem>
#include <system_error>

#include "inspection/JavaVm.h"
#include "projects/Log.h"

namespace sarnel::inspection {

namespace {

namespace fs = std::filesystem;

const char* const kSource = "ImfHelper";
const char* const kAnalyzer = "com/netflix/imflibrary/app/IMPAnalyzer";
const char* const kVirtualTrack = "Virtual Track Conformance";
const char* const kPackageSignature = "(Ljava/lang/String;)[[Ljava/lang/String;";

JavaStaticMethod g_analyzeFile{kAnalyzer, "analyzeFile", "(Ljava/lang/String;)[Ljava/lang/String;"};
JavaStaticMethod g_analyzePackage{kAnalyzer, "analyzePackage", kPackageSignature};
JavaStaticMethod g_packageReport{kAnalyzer, "analyzePackage", kPackageSignature};

bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::u8path(path), ec);
}

std::string removeAll(std::string text, const std::string& what) {
    for (size_t p; (p = text.find(what)) != std::string::npos;) text.erase(p, what.size());
    return text;
}

// The analyser's rows by key; false (logged) on a row of a size other than 1 or 2.
bool gatherRows(const JavaRows& rows, bool keyTrimmed, bool wholeLine,
                std::map<std::string, ImfEvents>& out, bool& anyError) {
    for (const auto& row : rows) {
        if (row.empty() || row.size() > 2) {
            SARNEL_LOG(
                projects::applicationLogger(), warning, kSource,
                "Invalid size for error information array [" + std::to_string(row.size()) + "].");
            return false;
        }
        const std::string key = keyTrimmed ? Poco::trim(removeAll(row[0], kVirtualTrack)) : row[0];
        ImfEvents& events = out[key];
        events[false];
        events[true];
        bool isError = false;
        std::string message;
        if (row.size() == 2 && ImfHelper::parseMessage(row[1], isError, message)) {
            events[isError].push_back(wholeLine ? row[1] : message);
            anyError |= isError;
        }
    }
    return true;
}

}  // namespace

ImfHelper& ImfHelper::instance() {
    static ImfHelper helper(JavaVm::instance());
    return helper;
}

bool ImfHelper::parseMessage(const std::string& line, bool& isError, std::string& message) {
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
           fs::exists(fs::u8path(path) / "ASSETMAP.xml", ec);
}

ImfEvents ImfHelper::analyzeFile(const std::string& path) const {
    if (!m_vm.loaded()) return {};
    if (!exists(path)) return {{false, {}}, {true, {"IMF asset file not found: " + path}}};
    const auto lines = m_vm.call(g_analyzeFile, path);
    if (!lines) return {};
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
    const bool valid = gatherRows(*rows, true, false, gathered, anyError);
    for (auto& [key, events] : gathered) out[key] = std::move(events);
    return valid && !anyError;
}

std::string ImfHelper::packageReport(const std::string& folder) const {
    if (!m_vm.loaded() || !exists(folder)) return {};
    const auto rows = m_vm.call(g_packageReport, folder);
    if (!rows) return {};
    std::map<std::string, ImfEvents> gathered;
    bool anyError = false;
    if (!gatherRows(*rows, false, true, gathered, anyError)) return {};

    const std::string rule(74, '=');
    auto block = [&](bool virtualTrack) {
        std::string text;
        for (const auto& [key, events] : gathered) {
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
