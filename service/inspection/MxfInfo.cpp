#include "MxfInfo.h"

#include "MxfToolRun.h"
#include "core/Paths.h"
#include "projects/Log.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace sarnel::inspection {

namespace fs = std::filesystem;

namespace {

constexpr int kFinishMs = 10000;  // the tool's time limit

const char* const kProfileNames[] = {"UK DPP SD", "UK DPP HD", "AS11 X9", "AS11 X2"};

// A temporary folder removed with its contents when it goes out of scope.
class TempFolder {
  public:
    TempFolder() {
        try {
            m_path = Poco::TemporaryFile::tempName();
            if (!fs::create_directory(m_path)) m_path.clear();
        } catch (...) {
            m_path.clear();
        }
    }
    ~TempFolder() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace

bool MxfInfo::isMxf(const std::string& path) {
    std::string name = path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    return Poco::icompare(ext, "mxf") == 0;
}

void MxfInfo::parseReport(const std::string& xml) {
    m_document = nullptr;
    m_xml = xml;
    Poco::XML::DOMParser parser;
    m_document = parser.parseString(m_xml);
}

void MxfInfo::run(const std::string& file) {
    // the tool lies in the installation's mxf/ folder
    static const std::string tool = core::Paths::instance().root() + "mxf/mxfdump";
    static const std::string workingFolder = core::Paths::instance().exeDir();
    Poco::Logger& log = projects::applicationLogger();
    TempFolder temp;
    std::vector<std::string> args = {"--as11", "--check-complete", "--info-format", "xml"};
    if (!temp.path().empty()) {
        args.push_back("--text-out");
        args.push_back(temp.path() + "/metadata");
    }
    // A file argument never starts with "-": relative paths get "./".
    args.push_back(!file.empty() && file[0] == '-' ? "./" + file : file);
    try {
        ToolRun r = runMxfTool(tool, args, workingFolder, kFinishMs);
        if (!r.started) {
            SARNEL_LOG(log, error, "MxfInfo", "Failed to start mxf2raw for [" + file + "].");
            return;
        }
        if (!r.finished) {
            SARNEL_LOG(log, error, "MxfInfo", "Failed to run mxf2raw for [" + file + "].");
            return;
        }
        if (r.crashed) {
            SARNEL_LOG(log, error, "MxfInfo",
                       "Failure running mxf2raw for [" + file +
                           "]:[1:" + std::to_string(r.exitCode) + "].");
            return;
        }
        if (r.exitCode != 0)
            SARNEL_LOG(log, warning, "MxfInfo",
                       "Process returned exit code [" + std::to_string(r.exitCode) + "].");
        parseReport(r.output);
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        m_fileSize = ec ? 0 : size;
        if (!temp.path().empty()) readTextOut(temp.path());
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(
            log, error, "MxfInfo",
            "Poco exception parsing mxfinfo output: " + e.message() + " : " + e.displayText());
    } catch (const std::exception& e) {
        SARNEL_LOG(log, error, "MxfInfo", std::string("Exception running mxf2raw: ") + e.what());
    } catch (...) {
        SARNEL_LOG(log, error, "MxfInfo", "Exception parsing mxfinfo output");
    }
}

std::int32_t MxfInfo::textOutIndex(const std::string& name) {
    static const std::regex pattern("^metadata_(\\d*).\\S*",
                                    std::regex::ECMAScript | std::regex::optimize);
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) return -1;
    return Poco::NumberParser::parse(m[1].str(), ',');
}

void MxfInfo::readTextOut(const std::string& folder) {
    Poco::Logger& log = projects::applicationLogger();
    std::vector<fs::path> folders, files;
    for (auto& e : fs::directory_iterator(folder))
        (e.is_directory() ? folders : files).push_back(e.path());
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    for (auto& path : files) {
        const std::int32_t index = textOutIndex(path.filename().string());
        if (index < 0)
            SARNEL_LOG(log, warning, "MxfInfo",
                       "Could not extract index from: [" + path.string() + "].");
        else if (static_cast<std::size_t>(index) != m_embedded.size())
            SARNEL_LOG(log, warning, "MxfInfo",
                       "Expected different index from: [" + path.string() + "]:[" +
                           std::to_string(index) + "].");
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        m_embedded.push_back(text.str());
    }
}

void MxfInfo::writeInfo(Handler& handler) const {
    handler.startObject();
    handler.key("type");
    handler.value(std::string("MxfInfo"));
    if (m_document) {
        handler.key("data");
        handler.value(m_xml);
        if (!m_embedded.empty()) {
            handler.key("embedded");
            handler.startArray();
            for (std::size_t i = 0; i < m_embedded.size(); ++i) {
                handler.startObject();
                handler.key("index");
                handler.value(static_cast<Poco::UInt64>(i));
                handler.key("data");
                handler.value(m_embedded[i]);
                handler.endObject();
            }
            handler.endArray();
        }
    }
    handler.endObject();
}

void MxfInfo::writeRuleSet(const std::string& name, Handler& handler, MxfInfo& info, RuleSet set,
                           std::uint32_t profile) {
    handler.key(name);
    handler.startArray();
    handler.startObject();
    const bool passed = set(info, profile, handler);
    handler.endObject();
    handler.value(passed);
    handler.endArray();
}

void MxfInfo::writeRuleSet(const std::string& name, Handler& handler, MxfInfo& info,
                           ModeRuleSet set, std::uint32_t profile, std::uint32_t mode) {
    handler.key(name);
    handler.startArray();
    handler.startObject();
    const bool passed = set(info, profile, mode, handler);
    handler.endObject();
    handler.value(passed);
    handler.endArray();
}

void MxfInfo::writeValidation(Handler& handler) {
    auto name = [](std::uint32_t p, const char* set) {
        return std::string(kProfileNames[p]) + " - " + set;
    };
    handler.startObject();
    handler.key("type");
    handler.value(std::string("Validation"));
    for (std::uint32_t p = 0; p < 4; ++p)
        writeRuleSet(name(p, "Video"), handler, *this, &checkTracks, p, 1);
    for (std::uint32_t p = 0; p < 4; ++p)
        writeRuleSet(name(p, "Audio"), handler, *this, &checkTracks, p, 0);
    for (std::uint32_t p = 0; p < 4; ++p)
        writeRuleSet(name(p, "Descriptive"), handler, *this, &checkDescriptive, p);
    for (std::uint32_t p = 0; p < 4; ++p)
        writeRuleSet(name(p, "Core"), handler, *this, &checkCore, p);
    handler.endObject();
}

}  // namespace sarnel::inspection
