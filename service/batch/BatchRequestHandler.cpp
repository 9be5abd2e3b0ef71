/*
 * Answers the status route of the batch queue with the processor's text report. A path without the
 * right second segment gets an empty 404, a peer the subsystem does not admit gets a 403, and
 * others get the report.
 */
#include "batch/BatchRequestHandler.h"

#include "batch/BatchSubsystem.h"
#include "core/ErrorRequestHandler.h"
#include "core/PeerTrust.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Util/Application.h>

namespace sarnel::batch {

void BatchRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
    // The size test must come first, as it protects the access to the second segment.
    if (m_segments.size() < 2 || m_segments[1] != "status") {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentLength(0);
        response.send();
        return;
    }
    auto& subsystem = Poco::Util::Application::instance().getSubsystem<BatchSubsystem>();
    if (!subsystem.admits(core::isTrustedPeer(request))) {
        core::ErrorRequestHandler(403, kBatchPeerRefused).handleRequest(request, response);
        return;
    }
    BatchProcessor* processor = subsystem.processor();
    // The processor is null while the subsystem is not running; the reply then reads like that of
    // an idle queue.
    const std::string text = processor ? processor->status() : "Currently idle\r\n";
    response.sendBuffer(text.data(), text.size());
}

}  // namespace sarnel::batch
