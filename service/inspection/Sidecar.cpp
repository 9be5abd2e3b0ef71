/*
 * Finds the metadata file that belongs to a media file, or tells whether a given file is such a
 * metadata file. create() picks the handler for a type name, and that handler's extension() then
 * steers both searches. findSidecar() goes from media file to sidecar and stores the path it
 * finds; findMain() goes the other way and stores nothing. Both look in a single folder and answer
 * with a plain true or false.
 */
#include "inspection/Sidecar.h"

#include "inspection/DolbyVisionMeta.h"
#include "projects/Log.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace sarnel::aux {

namespace {

constexpr const char* kSource = "Sidecar";

Poco::Logger& logger() { return projects::applicationLogger(); }

}  // namespace

std::unique_ptr<Sidecar> Sidecar::create(const std::string& typeName) {
    if (Poco::icompare(typeName, std::string(DolbyVisionMeta::kTypeName)) == 0)
        return std::make_unique<DolbyVisionMeta>();
    return nullptr;
}

bool Sidecar::findSidecar(const Poco::Path& media) {
    Poco::Path candidate(media);
    candidate.setExtension(extension());
    const fs::path wanted(candidate.toString());
    std::error_code ec;
    if (fs::exists(wanted, ec)) {
        m_sidecarPath = wanted.string();
    } else {
        // The sidecar's name may differ in letter case (clip.XML beside clip.mxf).
        std::vector<fs::path> matches;
        for (const auto& entry : fs::directory_iterator(wanted.parent_path(), ec))
            if (Poco::icompare(entry.path().filename().string(), wanted.filename().string()) == 0)
                matches.push_back(entry.path());
        // Folder order is unspecified, so the sort makes the choice repeatable when clip.XML and
        // clip.Xml both exist.
        std::sort(matches.begin(), matches.end());
        if (!matches.empty()) m_sidecarPath = matches.front().string();
    }
    if (m_sidecarPath.empty()) {
        SARNEL_LOG(logger(), warning, kSource,
                   "Sidecar file[" + candidate.toString() + "] not found.");
        return false;
    }
    SARNEL_LOG(logger(), debug, kSource, "Found sidecar file [" + m_sidecarPath + "].");
    return true;
}

bool Sidecar::findMain(const Poco::Path& candidate) {
    try {
        const fs::path path(candidate.toString());
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) ||
            Poco::icompare(candidate.getExtension(), extension()) != 0)
            return false;
        // The added dot ends the base name: for clip.xml the stem is "clip.", which matches
        // clip.mxf but not clip2.mxf.
        const std::string stem = candidate.getBaseName() + ".";
        std::set<std::string> mains;
        for (const auto& entry : fs::directory_iterator(fs::canonical(path).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, stem.size(), stem) != 0) continue;
            // The sidecar's own name also begins with the stem, so it is left out here; otherwise
            // it would count as its own main file.
            if (fs::equivalent(entry.path(), path, ec)) continue;
            mains.insert(entry.path().string());
        }
        if (mains.empty()) return false;
        SARNEL_LOG(logger(), trace, kSource,
                   "Found main file [" + *mains.begin() + "] which has sidecar.");
        if (mains.size() > 1)
            SARNEL_LOG(logger(), warning, kSource,
                       "Found multiple files associated with sidecar[" +
                           std::to_string(mains.size()) + "].");
        return true;
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(logger(), error, kSource,
                   "Poco exception " + e.message() + ":" + e.displayText());
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Checking if file is a sidecar error!");
    }
    // Reached only after an exception, which is logged and counts as no main file found.
    return false;
}

}  // namespace sarnel::aux
