/*
 * Runs the external mediainfo program on a file or address, keeps its XML output as a DOM report,
 * and turns that report into JSON or single values. run checks the address, starts the tool under
 * a time limit and fills the report; the readers then walk from the File element to its tracks and
 * yield nothing for a null report. replaceSourceName edits the report in place, so it must come
 * before the writing to have an effect there.
 */
#include "inspection/MediaInfo.h"

#include "core/OutboundGuard.h"
#include "core/VAPIException.h"
#include "inspection/ToolRunner.h"
#include "projects/Log.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/SAX/InputSource.h>

#include <sstream>

namespace sarnel::inspection::MediaInfo {

namespace {

constexpr const char* kSource = "MediaInfo";

Poco::Logger& logger() { return projects::applicationLogger(); }

// The first "File" element below the root: MediaInfo may print the report with or without
// white space between the elements.
Poco::XML::Node* fileElement(const Report& report) {
    if (!report) return nullptr;
    Poco::XML::Element* root = report->documentElement();
    if (!root) return nullptr;
    for (Poco::XML::Node* node = root->firstChild(); node; node = node->nextSibling())
        if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE && node->nodeName() == "File")
            return node;
    return nullptr;
}

void writeTrack(Poco::XML::Node* track, Poco::JSON::Handler& handler) {
    handler.startObject();
    // Poco returns the attribute map as a new object for the caller to release, so the AutoPtr
    // owns it.
    if (Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = track->attributes()) {
        for (unsigned long i = 0; i < attributes->length(); ++i) {
            Poco::XML::Node* attribute = attributes->item(i);
            handler.key(attribute->nodeName());
            handler.value(attribute->nodeValue());
        }
    }
    for (Poco::XML::Node* child = track->firstChild(); child; child = child->nextSibling()) {
        Poco::XML::Node* first = child->firstChild();
        if (!first) continue;  // white space, empty properties
        handler.key(child->nodeName());
        // The first child decides: a Format element with the text AVC gives "Format": "AVC", while
        // an element that starts with a nested element gives true and its content is left out.
        if (first->nodeName() == "#text")
            handler.value(first->nodeValue());
        else
            handler.value(true);
    }
    handler.endObject();
}

void replaceInTexts(Poco::XML::Node* node, const std::string& url, const std::string& name,
                    const std::string& query) {
    for (Poco::XML::Node* child = node->firstChild(); child; child = child->nextSibling()) {
        if (child->nodeType() != Poco::XML::Node::TEXT_NODE) {
            replaceInTexts(child, url, name, query);
            continue;
        }
        // The whole address goes first, since without its query it would no longer match. The
        // query is then erased by itself, because a text may hold only the end of the address: for
        // "a.mxf?k=1", the text "mxf?k=1" becomes "mxf".
        std::string text = child->nodeValue();
        for (size_t at; (at = text.find(url)) != std::string::npos;)
            text.replace(at, url.size(), name);
        if (!query.empty())
            for (size_t at; (at = text.find(query)) != std::string::npos;)
                text.erase(at, query.size());
        if (text != child->nodeValue()) child->setNodeValue(text);
    }
}

std::string generalValue(const Report& report, const std::string& name) {
    Poco::XML::Node* file = fileElement(report);
    if (!file) return {};
    Poco::XML::Node* value = file->getNodeByPath("/track[@type='General']/" + name);
    return value ? value->innerText() : std::string();
}

}  // namespace

std::string loggedPath(const std::string& path) {
    // The query of an address stays out of the log. A plain path is kept whole, as a question mark
    // may be part of a file name.
    const auto scheme = path.find("://");
    if (scheme == std::string::npos) return path;
    return path.substr(0, path.find('?', scheme));
}

// True means that the tool exited with 0, not that there is a report: output that does not parse
// gives true and a null report. After false, report is unchanged.
bool run(Report& report, const std::string& path, bool full) {
    try {
        // MediaInfo opens addresses itself: only those a client may make the service reach.
        core::checkOutboundUrl(path);
    } catch (const core::VAPIException& e) {
        SARNEL_LOG(logger(), error, kSource, e.message() + " for [" + loggedPath(path) + "].");
        return false;
    }
    ToolCommand command;
    command.program = toolSetting("MediaInfoProgram", "mediainfo");
    // OLDXML is the layout with the File and track elements that fileElement and generalValue look
    // for.
    command.args = {full ? "--Full" : "--File_TestContinuousFileNames=0", "--Output=OLDXML",
                    fileArgument(path)};
    command.timeLimit = full ? toolTimeLimit("MediaInfoFullTimeoutMs", std::chrono::seconds(75))
                             : toolTimeLimit("MediaInfoTimeoutMs", std::chrono::seconds(15));
    const ToolResult result = runTool(command);
    switch (result.status) {
        case ToolResult::Status::NotStarted:
            SARNEL_LOG(logger(), error, kSource,
                       "Failed to start Mediainfo for [" + loggedPath(path) + "]. " + result.error);
            return false;
        case ToolResult::Status::TimedOut:
            SARNEL_LOG(logger(), error, kSource,
                       "Failed to run Mediainfo for [" + loggedPath(path) + "].");
            return false;
        case ToolResult::Status::Crashed:
        case ToolResult::Status::Exited:
            // Only exit code 0 leads on to the parser. The log puts 1 for a crash or 0 for an exit
            // before the code, so exit code 2 shows as "[0:2]".
            if (result.exitedWith(0)) break;
            SARNEL_LOG(logger(), error, kSource,
                       "Failure running Mediainfo for [" + loggedPath(path) + "]:[" +
                           (result.status == ToolResult::Status::Crashed ? "1" : "0") + ":" +
                           std::to_string(result.exitCode) + "].");
            return false;
    }
    try {
        Poco::XML::DOMParser parser;
        std::istringstream stream(result.out);
        Poco::XML::InputSource source(stream);
        report = parser.parse(&source);
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(
            logger(), error, kSource,
            " Poco exception parsing mediainfo output: " + e.message() + ":" + e.displayText());
        report = nullptr;
    } catch (...) {
        SARNEL_LOG(logger(), error, kSource, " Exception parsing mediainfo output");
        report = nullptr;
    }
    return true;
}

// Writes the objects one after another without brackets, so the caller must have an array open.
void writeTracks(const Report& report, Poco::JSON::Handler& handler) {
    Poco::XML::Node* file = fileElement(report);
    if (!file) return;
    for (Poco::XML::Node* node = file->firstChild(); node; node = node->nextSibling())
        if (node->nodeName() != "#text") writeTrack(node, handler);
}

void writeTrackArray(const Report& report, Poco::JSON::Handler& handler) {
    // A null report writes nothing, not even brackets, while a report without a File element gives
    // an empty array.
    if (!report) return;
    handler.startArray();
    writeTracks(report, handler);
    handler.endArray();
}

std::string formatProfile(const Report& report) { return generalValue(report, "Format_profile"); }
std::string formatVersion(const Report& report) { return generalValue(report, "Format_version"); }

void replaceSourceName(Report& report, const std::string& url, const std::string& name) {
    // An empty url would match at the start of every text without end, so it stops here.
    if (!report || url.empty()) return;
    const size_t q = url.find('?');
    replaceInTexts(report, url, name, q == std::string::npos ? std::string() : url.substr(q));
}

}  // namespace sarnel::inspection::MediaInfo
