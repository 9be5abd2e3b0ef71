/*
 * Turns what ImfHelper finds into JSON documents and replies. A request action hands its body to
 * guarded, which creates the reply, passes its JSON handler on and turns an exception into an
 * error reply; the body then picks the writer for a folder or a single file. The document writers
 * ask the helper first and open their JSON object only once they hold the result, so a failing
 * analysis leaves no half-written object. writeImfFileInfo does not go through guarded, so its
 * caller has to deal with exceptions.
 */
#include "inspection/ImfActions.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <filesystem>

#include "core/ResponseError.h"
#include "inspection/ImfSummary.h"
#include "projects/Log.h"

namespace sarnel::inspection {

namespace {

const char* const kSource = "ImfHelper";

bool isFolder(const std::string& path) {
    // The error code form makes a failed lookup count as "no folder" instead of throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

void writeList(const char* key, const std::vector<std::string>& texts, Poco::JSON::Handler& json) {
    if (texts.empty()) return;
    json.key(key);
    json.startArray();
    for (const auto& t : texts) json.value(t);
    json.endArray();
}

// Runs an action's body; exceptions become an error reply of code 500.
template <typename Body>
core::ResponsePtr guarded(core::Request& request, const std::string& file, const char* what,
                          Body body) {
    Poco::Logger& logger = projects::applicationLogger();
    try {
        core::ResponsePtr reply = new core::ResponseGetFileInfo2(request.replyStream());
        body(file, reply->jsonHandler());
        return reply;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler has to come first or
        // displayText() would be lost. Its what() is just the name of the exception's kind: the
        // details go to the log, not into the reply.
        SARNEL_LOG(logger, error, kSource,
                   "Error when getting IMF " + std::string(what) + " from [" + file + "]-[" +
                       e.message() + ":" + e.displayText() + "].");
        return new core::ResponseError(request.replyStream(), 500, e.what());
    } catch (const std::exception& e) {
        SARNEL_LOG(logger, error, kSource,
                   "Error when getting IMF " + std::string(what) + " from [" + file + "]-[" +
                       e.what() + "].");
        return new core::ResponseError(request.replyStream(), 500, e.what());
    } catch (...) {
        const std::string text = "Generic exception getting IMF " + std::string(what) + ".";
        SARNEL_LOG(logger, error, kSource, text);
        return new core::ResponseError(request.replyStream(), 500, text);
    }
}

}  // namespace

void writeImfEvents(const ImfEvents& events, Poco::JSON::Handler& json) {
    if (auto w = events.find(false); w != events.end()) writeList("warnings", w->second, json);
    if (auto e = events.find(true); e != events.end()) writeList("errors", e->second, json);
}

void writeImfFileEvents(const ImfHelper& helper, const std::string& path,
                        Poco::JSON::Handler& json) {
    const ImfEvents events = helper.analyzeFile(path);
    // Empty means that no analysis ran. A file analysed without findings still has both keys, each
    // with an empty list, and so gives a document holding its type alone.
    if (events.empty()) {
        SARNEL_LOG(projects::applicationLogger(), trace, kSource,
                   "No IMF events found for [" + path + "].");
        return;
    }
    json.startObject();
    json.key("type");
    json.value(std::string("IMF"));
    writeImfEvents(events, json);
    json.endObject();
}

void writeImfPackageEvents(const ImfHelper& helper, const std::string& folder,
                           Poco::JSON::Handler& json) {
    ImfPackageEvents events;
    const bool result = helper.analyzePackage(folder, events);
    // An analysis without rows returns true with no events and writes nothing either. After a
    // malformed row the result is false, but the events gathered before it are still written.
    if (events.empty()) {
        SARNEL_LOG(projects::applicationLogger(), trace, kSource,
                   "No IMF events found for root [" + folder + "].");
        return;
    }
    json.startObject();
    json.key("type");
    json.value(std::string("IMF Package"));
    json.key("result");
    json.value(result);
    json.key("events");
    json.startArray();
    // The map is unordered, so the order of the files in the array is unspecified.
    for (const auto& [key, fileEvents] : events) {
        json.startObject();
        json.key("file");
        json.value(key);
        writeImfEvents(fileEvents, json);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void writeImfPackageExtra(const ImfHelper& helper, const std::string& folder,
                          Poco::JSON::Handler& json) {
    const ImfPackageSummary s = helper.packageSummary(folder);
    json.startObject();
    json.key("type");
    json.value(std::string("IMF Extra"));
    for (const auto& [key, value] : {std::pair<const char*, unsigned>{"PKL", s.pkl},
                                     {"CPL", s.cpl},
                                     {"OPL", s.opl},
                                     {"ASSETMAP", s.assetMap},
                                     {"VOLINDEX", s.volIndex},
                                     {"PKL_Ref_All", s.pklRefAll},
                                     {"CPL_Ref_All", s.cplRefAll}}) {
        json.key(key);
        json.value(value);
    }
    json.key("ApplicationId");
    json.value(s.applicationId);
    json.endObject();
}

void writeImfFileInfo(const ImfHelper& helper, const std::string& path, Poco::JSON::Handler& json) {
    if (path.empty()) return;
    const std::filesystem::path file = std::filesystem::u8path(path);
    if (Poco::icompare(file.filename().string(), "ASSETMAP.xml") == 0) {
        // Made absolute first: a bare "ASSETMAP.xml" has an empty parent path, which the helper
        // would treat as a missing folder.
        const std::string folder = std::filesystem::absolute(file).parent_path().string();
        writeImfPackageEvents(helper, folder, json);
        writeImfPackageExtra(helper, folder, json);
    }
    writeImfFileEvents(helper, path, json);
}

core::ResponsePtr getImfEvents(core::Request& request, const std::string& file) {
    return guarded(request, file, "events", [](const std::string& file, Poco::JSON::Handler& json) {
        if (file.empty()) return;
        // A path that does not exist is no folder either, so it takes the file branch, where a
        // loaded VM leads to a "not found" error entry.
        if (isFolder(file))
            writeImfPackageEvents(ImfHelper::instance(), file, json);
        else
            writeImfFileEvents(ImfHelper::instance(), file, json);
    });
}

core::ResponsePtr getImfReport(core::Request& request, const std::string& file) {
    return guarded(request, file, "report", [](const std::string& file, Poco::JSON::Handler& json) {
        if (!isFolder(file)) return;
        // When the folder's analysis did not run, the text is empty and the reply still gets its
        // "report" key; for a path that is no folder the body writes nothing.
        const std::string text = ImfHelper::instance().packageReport(file);
        json.startObject();
        json.key("report");
        json.value(text);
        json.endObject();
    });
}

}  // namespace sarnel::inspection
