#include "inspection/MxfInfo.h"

#include "core/Paths.h"
#include "inspection/ToolRunner.h"
#include "projects/Log.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/String.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/UnicodeConverter.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sarnel::inspection {

namespace {

constexpr const char* kSource = "MxfInfo";

Poco::Logger& logger() { return projects::applicationLogger(); }

// A folder of the temporary folder, removed with its content when the run ends.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string name = (fs::temp_directory_path() / "mxfinfoXXXXXX").string();
        if (mkdtemp(name.data())) m_path = name;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string validUtf8(const std::string& text, bool* replaced) {
    *replaced = false;
    const bool le = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
                    static_cast<unsigned char>(text[1]) == 0xFE;
    const bool be = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE &&
                    static_cast<unsigned char>(text[1]) == 0xFF;
    if (le || be) {
        std::u16string wide;
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
            const auto a = static_cast<unsigned char>(text[i]);
            const auto b = static_cast<unsigned char>(text[i + 1]);
            wide.push_back(static_cast<char16_t>(le ? a | (b << 8) : (a << 8) | b));
        }
        std::string utf8;
        Poco::UnicodeConverter::convert(reinterpret_cast<const Poco::UTF16Char*>(wide.data()),
                                        wide.size(), utf8);
        return utf8;
    }
    Poco::UTF8Encoding encoding;
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        int length = encoding.sequenceLength(bytes + i, static_cast<int>(text.size() - i));
        if (length < 1) length = 1;
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - i);
        if (n == static_cast<std::size_t>(length) &&
            encoding.queryConvert(bytes + i, length) >= 0 &&
            Poco::UTF8Encoding::isLegal(bytes + i, length)) {
            out.append(text, i, n);
        } else {
            out += "\xEF\xBF\xBD";
            *replaced = true;
            length = 1;
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

bool MxfInfo::isMxf(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && Poco::icompare(name.substr(dot + 1), "mxf") == 0;
}

std::int32_t MxfInfo::textOutIndex(const std::string& name) {
    static const std::regex pattern(R"(^metadata_(\d*).\S*)",
                                    std::regex::ECMAScript | std::regex::optimize);
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return -1;
    return Poco::NumberParser::parse(match[1].str(), ',');
}

void MxfInfo::run(const std::string& file) {
    const auto& paths = core::Paths::instance();
    try {
        ScratchFolder scratch;
        ToolCommand command;
        command.program = toolSetting("MxfDumpProgram", paths.root() + "mxf/mxfdump");
        command.args = {"--as11", "--check-complete", "--info-format", "xml"};
        if (!scratch.path().empty()) {
            command.args.push_back("--text-out");
            command.args.push_back(scratch.path() + "/metadata");
        }
        command.args.push_back(fileArgument(file));
        command.workDir = paths.root() + "VAPI/bin";
        command.timeLimit = toolTimeLimit("MxfDumpTimeoutMs", std::chrono::seconds(10));
        const ToolResult result = runTool(command);
        switch (result.status) {
            case ToolResult::Status::NotStarted:
                SARNEL_LOG(logger(), error, kSource,
                           "Failed to start mxf2raw for [" + file + "]. " + result.error);
                return;
            case ToolResult::Status::TimedOut:
                SARNEL_LOG(logger(), error, kSource, "Failed to run mxf2raw for [" + file + "].");
                return;
            case ToolResult::Status::Crashed:
                SARNEL_LOG(logger(), error, kSource,
                           "Failure running mxf2raw for [" + file +
                               "]:[1:" + std::to_string(result.exitCode) + "].");
                return;
            case ToolResult::Status::Exited:
                if (result.exitCode != 0)
                    SARNEL_LOG(
                        logger(), warning, kSource,
                        "Process returned exit code [" + std::to_string(result.exitCode) + "].");
                break;
        }
        m_document = nullptr;
        m_xml = result.out;
        Poco::XML::DOMParser parser;
        std::istringstream stream(m_xml);
        Poco::XML::InputSource source(stream);
        m_document = parser.parse(&source);
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        m_fileSize = ec ? 0 : size;
        if (!scratch.path().empty()) readTextOut(scratch.path());
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(
            logger(), error, kSource,
            "Poco exception parsing mxfinfo output: " + e.message() + " : " + e.displayText());
    } catch (const std::exception& e) {
        SARNEL_LOG(logger(), error, kSource, std::string("Exception running mxf2raw: ") + e.what());
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Exception parsing mxfinfo output");
    }
}

void MxfInfo::readTextOut(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const auto& file : files) {
        const std::int32_t index = textOutIndex(file.filename().string());
        if (index < 0)
            SARNEL_LOG(logger(), warning, kSource,
                       "Could not extract index from: [" + file.string() + "].");
        else if (static_cast<std::size_t>(index) != m_embedded.size())
            SARNEL_LOG(logger(), warning, kSource,
                       "Expected different index from: [" + file.string() + "]:[" +
                           std::to_string(index) + "].");
        bool replaced = false;
        m_embedded.push_back(validUtf8(readWhole(file), &replaced));
        if (replaced)
            SARNEL_LOG(
                logger(), warning, kSource,
                "Text object [" + file.string() + "] is not valid UTF-8; bad bytes replaced.");
    }
}

void MxfInfo::writeInfo(Poco::JSON::Handler& handler) const {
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

}  // namespace sarnel::inspection
