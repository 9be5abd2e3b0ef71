/*
 * Picks the function that answers a request by its action number. The constructor copies a fixed
 * table into a map and sets the project pool as the default, so an action absent from the table
 * goes to the pool. dispatch tries the map, then the default, and passes on the handler's reply or
 * exception untouched. The map has no lock, so add must not run while other threads dispatch.
 */
#include "core/Dispatcher.h"

#include "batch/BatchSubsystem.h"
#include "core/Request.h"
#include "core/VAPIException.h"
#include "inspection/ImfActions.h"
#include "pdf/PdfServiceProcess.h"
#include "projects/DeviceLists.h"
#include "projects/VAPIPool.h"
#include "storage/FileActions.h"
#include "storage/FileCopy.h"
#include "storage/FileListing.h"
#include "storage/FileInformation.h"
#include "storage/FilePaths.h"

#include <Poco/Logger.h>

namespace sarnel::core {

namespace {

// The pool's answer for any action it does not serve.
constexpr std::int32_t kUnsupportedActionCode = 9999;

// The IMF actions read only what the file actions may: the path is mapped and confined first,
// and a refusal is the request's error reply.
std::string imfFile(const Request& request) {
    // An empty name skips the mapping and reaches the IMF action as an empty path; otherwise a
    // refusal leaves localPath as an exception, before the action runs.
    return request.filename().empty() ? std::string() : storage::localPath(request.filename());
}
ResponsePtr imfEvents(Request& request) {
    return inspection::getImfEvents(request, imfFile(request));
}
ResponsePtr imfReport(Request& request) {
    return inspection::getImfReport(request, imfFile(request));
}

struct Route {
    Request::Action action;
    Handler handler;
};

// Every action that does not reach the project pool.
const Route kRoutes[] = {
    {Request::GetDekTecDevices, projects::getDekTecDevices},
    {Request::GetFileInfo2, storage::getFileInfo2},
    {Request::Delete, projects::dispatchDelete},
    {Request::GetFile, storage::getFile},
    {Request::MoveFile, storage::moveFile},
    {Request::CopyFile, storage::copyFile},
    {Request::CreateDirectory, storage::createDirectory},
    {Request::GetFilePayload, storage::getFilePayload},
    {Request::GetFileReady, storage::getFileReady},
    {Request::QueueTask, batch::queueTask},
    {Request::ListFiles, storage::listFiles},
    {Request::GetImfEvents, imfEvents},
    {Request::GetImfReport, imfReport},
    {Request::GetImageThumbnail, storage::getImageThumbnail},
    {Request::RestartPDFServer, pdf::restartPdf},
    {Request::GetGpuDevices, projects::getGpuDevices},
};

}  // namespace

// Never returns: the reply type only makes it fit Handler. An action without a name is reported as
// "?", since a null pointer must not reach std::string.
ResponsePtr unavailableAction(Request& request) {
    const char* name = request.actionName();
    throw VAPIException(kUnsupportedActionCode, std::string("Action ") + (name ? name : "?") +
                                                    " is not available in this installation");
}

ResponsePtr unsupportedAction(Request&) {
    throw VAPIException(kUnsupportedActionCode, "Unknown or unsuported action requested");
}

Dispatcher::Dispatcher() : m_logger(Poco::Logger::get("Application")) {
    for (const auto& route : kRoutes) add(route.action, route.handler);
    m_default = projects::dispatchToPool;
}

// The index operator overwrites, so if an id is added twice the last handler counts.
void Dispatcher::add(std::int32_t action, Handler handler) { m_handlers[action] = handler; }

ResponsePtr Dispatcher::dispatch(Request& request) const {
    auto it = m_handlers.find(request.action());
    if (it != m_handlers.end()) return it->second(request);
    // Reached for an id outside the map, which is the normal way to the pool and not an error.
    if (m_default) return m_default(request);
    m_logger.error("unsupported action", "Dispatcher", __LINE__);
    throw VAPIException(1, "internal error");
}

}  // namespace sarnel::core
