/*
 * Runs the external metafier program on Dolby Vision metadata and reports the outcome as a JSON
 * object. extract has the tool fill a temporary XML file from a media file and validates it;
 * writeInfo(handler) reports it afterwards. process validates the sidecar file instead and writes
 * its object in the same call. Both paths share m_validation, the tool's error output, and
 * m_error, set when the tool is not found. extract, validate and process log their exceptions and
 * do not pass them on.
 */
#include "inspection/DolbyVisionMeta.h"

#include "core/Paths.h"
#include "inspection/ToolRunner.h"
#include "projects/Log.h"

#include <Poco/Exception.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sarnel::aux {

namespace {

constexpr const char* kSource = "DolbyVisionMeta";

Poco::Logger& logger() { return projects::applicationLogger(); }

// An unreadable file and an empty one both give "", so a caller that must tell them apart has to
// test the file first.
std::string readWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// " :[status:code]" of an abnormal end, as the log lines show it.
std::string endText(const inspection::ToolResult& result) {
    // A crash with exit code 11 reads "1:11".
    return std::string(result.status == inspection::ToolResult::Status::Crashed ? "1" : "0") + ":" +
           std::to_string(result.exitCode);
}

}  // namespace

std::string withoutEscapes(const std::string& text) {
    // ESC, or the one-character CSI as UTF-8 (C2 9B), so that no multi-byte character is split.
    static const std::regex escapes(
        "(?:\x1b|\xc2\x9b)[[()#;?]*(?:[0-9]{1,4}(?:;[0-9]{0,4})*)?[0-9A-ORZcf-nqry=><]",
        std::regex::ECMAScript | std::regex::optimize);
    // In ESC "[1;31m" the pattern takes "[" as introducer, "1;31" as parameters and "m" as the
    // final character, so coloured text keeps only its words. The regex is static because building
    // it costs far more than using it.
    return std::regex_replace(text, escapes, "");
}

DolbyVisionMeta::~DolbyVisionMeta() { dropTemporaryFile(); }

void DolbyVisionMeta::dropTemporaryFile() {
    // Clearing the name below makes a second call do nothing and stops writeInfo from reporting a
    // removed file. A failed removal is ignored, since the destructor comes through here too.
    if (m_temporaryFile.empty()) return;
    std::error_code ec;
    fs::remove(m_temporaryFile, ec);
    m_temporaryFile.clear();
}

// Returns the path only when it is a regular file that this process may execute. Otherwise it
// leaves the reason in m_error, which writeInfo puts into the JSON, and callers stop on the empty
// result.
std::string DolbyVisionMeta::tool() {
    const std::string program = inspection::toolSetting(
        "DolbyVisionProgram", core::Paths::instance().root() + "dolby/metafier");
    std::error_code ec;
    if (fs::is_regular_file(program, ec) && access(program.c_str(), X_OK) == 0) return program;
    m_error = "Dolby Vision tool not installed at [" + program + "]";
    SARNEL_LOG(logger(), trace, kSource,
               "Dolby tools path [" + program + "] contains no metafier tool.");
    return {};
}

void DolbyVisionMeta::extract(const Poco::Path& media, const std::string& switchedOn) {
    // Only emptiness matters here: any other text switches the extraction on.
    if (switchedOn.empty()) return;
    const std::string mediaPath = media.toString();
    // Poco::Exception derives from std::exception, so its handler must come first or its
    // displayText would never be logged.
    try {
        const std::string program = tool();
        if (program.empty()) return;
        // Each extraction replaces the previous temporary file. With the tool missing, this point
        // is not reached and an earlier file stays.
        dropTemporaryFile();
        std::string name = (fs::temp_directory_path() / "dolbyvisionXXXXXX.xml").string();
        // mkstemps overwrites the six X's in place, so it needs the writable buffer; 4 is the
        // length of ".xml", which stays at the end. The file is created at once, with zero bytes.
        const int fd = mkstemps(name.data(), 4);
        if (fd < 0) {
            SARNEL_LOG(logger(), error, kSource, "Failed to create temporary file.");
            return;
        }
        close(fd);
        // The name is stored before the tool runs, so whichever return follows, the destructor or
        // the next extraction removes the file.
        m_temporaryFile = name;

        inspection::ToolCommand command;
        command.program = program;
        command.args = {"-e", m_temporaryFile, inspection::fileArgument(mediaPath)};
        command.workDir = fs::path(program).parent_path().string();
        command.timeLimit =
            inspection::toolTimeLimit("DolbyVisionExtractTimeoutMs", std::chrono::minutes(10));
        const auto result = inspection::runTool(command);
        using Status = inspection::ToolResult::Status;
        // A failed start, a timeout, a crash and a non-zero exit code each return before validate,
        // so m_validation keeps its earlier value.
        if (result.status == Status::NotStarted) {
            SARNEL_LOG(logger(), error, kSource,
                       "Failed to start metafier for [" + mediaPath + "].");
            return;
        }
        if (result.status == Status::TimedOut) {
            SARNEL_LOG(logger(), error, kSource, "Failed to run metafier for [" + mediaPath + "].");
            return;
        }
        if (result.status == Status::Crashed) {
            SARNEL_LOG(
                logger(), error, kSource,
                "Failure running metafier for [" + mediaPath + "]:[" + endText(result) + "].");
            return;
        }
        if (result.exitCode != 0) {
            SARNEL_LOG(logger(), warning, kSource,
                       "Process returned exit code [" + std::to_string(result.exitCode) +
                           "] for [" + mediaPath + "].");
            return;
        }
        std::error_code ec;
        if (fs::exists(m_temporaryFile, ec))
            validate(m_temporaryFile);
        else
            SARNEL_LOG(logger(), warning, kSource,
                       "Dolby vision metadata not found for [" + mediaPath + "].");
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(
            logger(), error, kSource,
            "Poco exception extracting Dolby vision: " + e.message() + " : " + e.displayText());
    } catch (const std::exception& e) {
        SARNEL_LOG(logger(), error, kSource,
                   std::string("Exception running metafier: ") + e.what());
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Exception extracting Dolby vision");
    }
}

void DolbyVisionMeta::validate(const std::string& xmlFile) {
    try {
        // The tool is looked up again because process comes here without going through extract.
        const std::string program = tool();
        if (program.empty()) return;
        inspection::ToolCommand command;
        command.program = program;
        command.args = {"--validate", inspection::fileArgument(xmlFile)};
        command.workDir = fs::path(program).parent_path().string();
        command.timeLimit =
            inspection::toolTimeLimit("DolbyVisionValidateTimeoutMs", std::chrono::seconds(10));
        const auto result = inspection::runTool(command);
        using Status = inspection::ToolResult::Status;
        const std::string with = " for metadata validation with [" + xmlFile + "]";
        // Only a normal exit gets past this switch; the other outcomes leave m_validation
        // unchanged.
        switch (result.status) {
            case Status::NotStarted:
                SARNEL_LOG(logger(), error, kSource, "Failed to start metafier" + with + ".");
                return;
            case Status::TimedOut:
                SARNEL_LOG(logger(), error, kSource, "Failed to run metafier" + with + ".");
                return;
            case Status::Crashed:
                SARNEL_LOG(logger(), error, kSource,
                           "Failure running metafier" + with + ":[" + endText(result) + "].");
                return;
            case Status::Exited:
                break;
        }
        // A non-zero code is logged without returning, because the error output taken below is
        // what explains a failed validation.
        if (result.exitCode != 0)
            SARNEL_LOG(logger(), warning, kSource,
                       "Process returned exit code [" + std::to_string(result.exitCode) +
                           "] validation failed.");
        // The result is the tool's error stream, without terminal escapes, and it replaces that of
        // an earlier validation.
        m_validation = withoutEscapes(result.err);
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(logger(), error, kSource,
                   "Poco exception validating Dolby vision metadata: " + e.message() + " : " +
                       e.displayText());
    } catch (const std::exception& e) {
        SARNEL_LOG(
            logger(), error, kSource,
            std::string("Exception running metafier for validating Dolby vision metadata: ") +
                e.what());
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Exception validating Dolby vision metadata");
    }
}

void DolbyVisionMeta::process(Poco::JSON::Handler& handler, Poco::JSON::Object::Ptr options) {
    try {
        // repository_root serves only as a switch here: it must be present and not empty, but the
        // program path comes from tool().
        if (!options || !options->has("repository_root")) {
            SARNEL_LOG(logger(), trace, kSource, "Dolby tools path not available.");
            return;
        }
        if (options->get("repository_root").toString().empty()) {
            SARNEL_LOG(logger(), trace, kSource, "Dolby tools path empty.");
            return;
        }
        if (sidecarPath().empty()) {
            SARNEL_LOG(
                logger(), warning, kSource,
                "Trying to process Dolby Vision metadata sidecar file without a valid file.");
            return;
        }
        validate(sidecarPath());
        // validate returns nothing, so its outcome is read from the two members. When the tool ran
        // and printed no errors, both can be empty, and then no object is written.
        if (!m_validation.empty() || !m_error.empty()) writeInfo(handler, sidecarPath());
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(logger(), error, kSource,
                   "Poco exception processing sidecar Dolby vision: " + e.message() + " : " +
                       e.displayText());
    } catch (const std::exception& e) {
        SARNEL_LOG(logger(), error, kSource,
                   std::string("Exception processing sidecar Dolby vision: ") + e.what());
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, "Exception processing sidecar Dolby vision");
    }
}

void DolbyVisionMeta::writeInfo(Poco::JSON::Handler& handler) {
    std::error_code ec;
    // The temporary file exists from its creation, so only its size shows that the tool wrote
    // something. On failure file_size returns the largest value, which would pass the > 0 test,
    // hence the check of ec after it.
    const bool filled = !m_temporaryFile.empty() && fs::file_size(m_temporaryFile, ec) > 0 && !ec;
    // An empty path still produces an object, just without the "metadata" key.
    writeInfo(handler, filled ? m_temporaryFile : std::string());
}

void DolbyVisionMeta::writeInfo(Poco::JSON::Handler& handler, const std::string& xmlFile) {
    // Only "type" is present in each object. After an extraction that found no tool and had no
    // earlier file, the object holds "type" and "error" alone.
    handler.startObject();
    handler.key("type");
    handler.value(std::string("DolbyVisionInfo"));
    std::error_code ec;
    if (!xmlFile.empty() && fs::is_regular_file(xmlFile, ec)) {
        std::ifstream probe(xmlFile);
        // The file is opened before the key is written, so an unreadable file leaves out
        // "metadata" instead of giving it an empty text.
        if (probe) {
            handler.key("metadata");
            handler.value(readWhole(xmlFile));
        }
    }
    if (!m_validation.empty()) {
        handler.key("validation");
        handler.value(m_validation);
    }
    if (!m_error.empty()) {
        handler.key("error");
        handler.value(m_error);
    }
    handler.endObject();
}

}  // namespace sarnel::aux
