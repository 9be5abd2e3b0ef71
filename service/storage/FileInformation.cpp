#include "storage/FileInformation.h"
#include "storage/FilePaths.h"

#include "core/OutboundGuard.h"
#include "core/VAPIException.h"

#include "inspection/DolbyVisionMeta.h"
#include "inspection/ImfActions.h"
#include "inspection/ImgSequence.h"
#include "inspection/MediaInfo.h"
#include "inspection/MxfInfo.h"
#include "projects/Log.h"
#include "projects/S3Input.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <filesystem>

namespace sarnel::storage {

namespace {

constexpr const char* kSource = "FileInformation";

// Runs the inspections that apply, in their fixed order, into the open array.
void inspect(core::Request& request, const std::string& resolved, Poco::JSON::Handler& json) {
    auto& logger = projects::applicationLogger();
    std::string path = resolved;
    const bool full = request.fullInfo();
    std::string dolbyRoot;
    if (const auto& body = request.json(); body && body->has("dolby_root"))
        dolbyRoot = body->getValue<std::string>("dolby_root");

    if (auto sequence = img::ImgSequence::create(path)) {
        if (full) sequence->writeInfo(path, json);
        path = sequence->realPath(path);
    }
    const std::string clientName = path;
    const bool s3 = request.isRepositoryType(core::RepositoryType::S3, false);
    if (s3) {
        // Every later step reads the object over HTTP; the URL carries a signature, never logged
        // or answered.
        path = projects::s3InputUrl(request, path);
        core::checkOutboundUrl(path);  // the tools below read from the request's endpoint
    }

    // MediaInfo would walk a whole folder tree until its time limit: a folder has no tracks.
    std::error_code ec;
    const bool folder = !s3 && std::filesystem::is_directory(path, ec);
    inspection::MediaInfo::Report report;
    if (!folder && inspection::MediaInfo::run(report, path, full)) {
        if (s3) inspection::MediaInfo::replaceSourceName(report, path, clientName);
        inspection::MediaInfo::writeTracks(report, json);
    }

    if (full && inspection::MxfInfo::isMxf(path)) {
        inspection::MxfInfo mxf;
        mxf.run(path);
        mxf.writeValidation(json);
        mxf.writeInfo(json);
        aux::DolbyVisionMeta dolby;
        dolby.extract(Poco::Path(path), dolbyRoot);
        dolby.writeInfo(json);
    }

    if (auto sidecar = findSidecarHandler(request.sidecarType());
        full && sidecar && sidecar->findSidecar(Poco::Path(path))) {
        sidecar->process(json, request.json());
        SARNEL_LOG(logger, trace, kSource, "Processed Sidecar information for [" + path + "].");
    }

    if (full && request.fromImf())
        inspection::writeImfFileInfo(inspection::ImfHelper::instance(), path, json);
}

}  // namespace

std::unique_ptr<aux::Sidecar> findSidecarHandler(const std::string& typeName) {
    return aux::Sidecar::create(typeName);
}

core::ResponsePtr getFileInfo2(core::Request& request) {
    Poco::AutoPtr<core::ResponseGetFileInfo2> reply(
        new core::ResponseGetFileInfo2(request.replyStream()));
    auto& json = reply->jsonHandler();
    auto& logger = projects::applicationLogger();
    // The resolver's refusal (outside the file roots) reaches the client as the other file
    // actions answer it.
    const std::string path = mediaInputPath(
        request.filename(), request.isRepositoryType(core::RepositoryType::S3, false));
    core::checkOutboundUrl(path);
    json.startArray();
    try {
        // a FIFO or device is never read: it answers nothing, at once
        if (!path.empty() && !isSpecialFile(path)) inspect(request, path, json);
    } catch (const core::VAPIException&) {
        throw;  // a refused address is the client's error, answered as such
    } catch (const Poco::SystemException& e) {
        SARNEL_LOG(logger, error, kSource,
                   "Poco system exception " + e.message() + ":" + e.displayText() + " :" +
                       std::to_string(errno));
    } catch (const Poco::Exception& e) {
        SARNEL_LOG(logger, error, kSource, "Poco exception " + e.message() + ":" + e.displayText());
    } catch (...) {
        SARNEL_LOG(logger, error, kSource, "Media info exception!!!");
    }
    json.endArray();
    return reply;
}

}  // namespace sarnel::storage
