/*
 * Runs the dump tool on one MXF file, keeps its XML report as text and as a parsed document, and
 * turns the results into JSON through a Poco handler. run collects the tool's output, parseReport
 * fills the document, and readTextOut then loads the extracted text files, whose positions later
 * serve as component indexes. writeInfo outputs what was collected. writeValidation hands the same
 * object to the rule sets, which share its fields, so run or parseReport belongs before either
 * writer.
 */
#include "inspection/MxfInfo.h"

#include "core/Paths.h"
#include "inspection/ToolRunner.h"
#include "projects/Log.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/UnicodeConverter.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace sarnel::inspection {

namespace fs = std::filesystem;

namespace {

// Indexed by the As11Profile values, so both lists must keep the same order: As11X9 is 2 and reads
// "AS11 X9".
const char* const kProfileNames[] = {"UK DPP SD", "UK DPP HD", "AS11 X9", "AS11 X2"};

// A temporary folder removed with its contents when it goes out of scope.
class TempFolder {
  public:
    // tempName only proposes a path, and create_directory returns false when that path already
    // exists. The path is then cleared so that the destructor cannot delete a folder this object
    // did not create. An empty path tells run to work without text extraction.
    TempFolder() {
        try {
            m_path = Poco::TemporaryFile::tempName();
            if (!fs::create_directory(m_path)) m_path.clear();
        } catch (...) {
            m_path.clear();
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempFolder() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// A file that cannot be opened gives an empty string. Binary mode leaves byte-order marks and line
// ends as stored.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// A UTF-16 byte-order mark selects a straight conversion. Other text is walked one UTF-8 sequence
// at a time, and legal sequences are copied unchanged.
std::string validUtf8(const std::string& text, bool* replaced) {
    *replaced = false;
    const bool le = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
                    static_cast<unsigned char>(text[1]) == 0xFE;
    const bool be = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE &&
                    static_cast<unsigned char>(text[1]) == 0xFF;
    if (le || be) {
        std::u16string wide;
        // Starts behind the two mark bytes and pairs the rest: FF FE 41 00 gives 0x41 | (0x00 <<
        // 8), the letter A. The i + 1 bound leaves out an odd last byte.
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
        // At least one byte must be consumed per turn, or the loop would not end.
        if (length < 1) length = 1;
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - i);
        // n falls short of length when the text ends inside a sequence. This test comes first so
        // that the two decoder calls do not read past the end.
        if (n == static_cast<std::size_t>(length) &&
            encoding.queryConvert(bytes + i, length) >= 0 &&
            Poco::UTF8Encoding::isLegal(bytes + i, length)) {
            out.append(text, i, n);
        } else {
            // Only the offending byte is skipped, so a good character right behind it survives: E2
            // 82 41 becomes two U+FFFD and an A.
            out += "\xEF\xBF\xBD";
            *replaced = true;
            length = 1;
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// The folder part is cut off first so that a dot in it does not count: "/a.mxf/clip" has no
// extension, while "clip.MXF" matches.
bool MxfInfo::isMxf(const std::string& path) {
    std::string name = path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    return Poco::icompare(ext, "mxf") == 0;
}

void MxfInfo::parseReport(const std::string& xml) {
    // Cleared first, so that a parse error leaves no document from an earlier report and writeInfo
    // then omits the data.
    m_document = nullptr;
    m_xml = xml;
    Poco::XML::DOMParser parser;
    m_document = parser.parseString(m_xml);
}

void MxfInfo::run(const std::string& file) {
    const auto& paths = core::Paths::instance();
    try {
        // Must live until readTextOut has read the files. The early returns and exceptions below
        // remove the folder too.
        TempFolder scratch;
        ToolCommand command;
        command.program = toolSetting("MxfDumpProgram", paths.root() + "mxf/mxfdump");
        command.args = {"--as11", "--check-complete", "--info-format", "xml"};
        if (!scratch.path().empty()) {
            // The value is a path prefix, not a folder: textOutIndex expects file names that begin
            // with metadata_ and a number.
            command.args.push_back("--text-out");
            command.args.push_back(scratch.path() + "/metadata");
        }
        command.args.push_back(fileArgument(file));
        command.workDir = paths.exeDir();
        command.timeLimit = toolTimeLimit("MxfDumpTimeoutMs", std::chrono::seconds(10));
        const ToolResult result = runTool(command);
        switch (result.status) {
            case ToolResult::Status::NotStarted:
                SARNEL_LOG(projects::applicationLogger(), error, "MxfInfo",
                           "Failed to start mxf2raw for [" + file + "]. " + result.error);
                return;
            case ToolResult::Status::TimedOut:
                SARNEL_LOG(projects::applicationLogger(), error, "MxfInfo",
                           "Failed to run mxf2raw for [" + file + "].");
                return;
            case ToolResult::Status::Crashed:
                SARNEL_LOG(projects::applicationLogger(), error, "MxfInfo",
                           "Failure running mxf2raw for [" + file +
                               "]:[1:" + std::to_string(result.exitCode) + "].");
                return;
            case ToolResult::Status::Exited:
                // A non-zero exit code is only logged, and the output is parsed all the same.
                if (result.exitCode != 0)
                    SARNEL_LOG(
                        projects::applicationLogger(), warning, "MxfInfo",
                        "Process returned exit code [" + std::to_string(result.exitCode) + "].");
                break;
        }
        // Throws on a malformed report, which then leaves the file size and the embedded texts
        // untouched.
        parseReport(result.out);
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        m_fileSize = ec ? 0 : size;
        if (!scratch.path().empty()) readTextOut(scratch.path());
    } catch (const Poco::Exception& e) {
        // This handler has to stand before the one for std::exception, its base class, or it would
        // not be reached.
        SARNEL_LOG(
            projects::applicationLogger(), error, "MxfInfo",
            "Poco exception parsing mxfinfo output: " + e.message() + " : " + e.displayText());
    } catch (const std::exception& e) {
        SARNEL_LOG(projects::applicationLogger(), error, "MxfInfo",
                   std::string("Exception running mxf2raw: ") + e.what());
    } catch (...) {
        SARNEL_LOG(projects::applicationLogger(), error, "MxfInfo",
                   "Exception parsing mxfinfo output");
    }
}

// metadata_3.xml gives 3. A name that the pattern does not match as a whole, such as notes.txt,
// gives -1.
std::int32_t MxfInfo::textOutIndex(const std::string& name) {
    static const std::regex pattern("^metadata_(\\d*).\\S*",
                                    std::regex::ECMAScript | std::regex::optimize);
    std::smatch m;
    if (!std::regex_match(name, m, pattern)) return -1;
    return Poco::NumberParser::parse(m[1].str(), ',');
}

void MxfInfo::readTextOut(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no defined order, and checkTextObjects looks texts up by their place
    // in m_embedded.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const auto& file : files) {
        const std::int32_t index = textOutIndex(file.filename().string());
        if (index < 0)
            SARNEL_LOG(projects::applicationLogger(), warning, "MxfInfo",
                       "Could not extract index from: [" + file.string() + "].");
        else if (static_cast<std::size_t>(index) != m_embedded.size())
            SARNEL_LOG(projects::applicationLogger(), warning, "MxfInfo",
                       "Expected different index from: [" + file.string() + "]:[" +
                           std::to_string(index) + "].");
        bool replaced = false;
        // Added even after an index warning, so each regular file takes one place.
        m_embedded.push_back(validUtf8(readWhole(file), &replaced));
        if (replaced)
            SARNEL_LOG(
                projects::applicationLogger(), warning, "MxfInfo",
                "Text object [" + file.string() + "] is not valid UTF-8; bad bytes replaced.");
    }
}

void MxfInfo::writeInfo(Handler& handler) const {
    handler.startObject();
    handler.key("type");
    // A bare literal would convert to the handler's bool overload, hence the explicit std::string.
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

// Writes name: [{entries}, passed]. The rule set adds its failures while the object is open, and
// its result is known only afterwards, so it follows as the second array item.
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

// Same layout for rule sets that take a mode. writeValidation passes 1 for video and 0 for audio.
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

// Writes four kinds of rule set for each of the four profiles, whether or not a report was parsed.
// The sets get this object by non-const reference, so values left by one can reach the next, and
// the order of the loops matters.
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
