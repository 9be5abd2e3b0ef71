/*
 * Maps the path's second segment to one action of the update subsystem through a table and answers
 * with that action's word. A known action from a peer that is not accepted, or a start on a
 * disabled node, gets a 403; every other path gets an empty 404.
 */
#include "update/UpdateRequestHandler.h"

#include "core/ErrorRequestHandler.h"
#include "core/PeerTrust.h"
#include "update/UpdateSubsystem.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Util/Application.h>

namespace sarnel::update {

namespace {

struct Action {
    const char* segment;  // the path's second segment
    void (UpdateSubsystem::*call)();
    const char* reply;
};

// A new action needs only a row here, since the handler finds, calls and answers it from the row.
// The match is exact and case-sensitive.
constexpr Action kActions[] = {
    {"start", &UpdateSubsystem::startTimers, "started"},
    {"stop", &UpdateSubsystem::stopTimers, "stopped"},
    {"once", &UpdateSubsystem::runOnce, "once"},
};

constexpr const char* kPeerRefused =
    "Update tasks are accepted only from the service's account on this machine or over HTTPS "
    "with a client certificate";
constexpr const char* kDisabled = "Update tasks are disabled on this node (noupdate)";

}  // namespace

void UpdateRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    if (m_segments.size() >= 2) {
        for (const auto& action : kActions) {
            if (m_segments[1] != action.segment) continue;
            // The tasks run the web application's console as the service's account.
            if (!core::isTrustedPeer(request)) {
                core::ErrorRequestHandler(403, kPeerRefused).handleRequest(request, response);
                return;
            }
            // Looked up by type for each request, and only after the peer has been accepted.
            auto& subsystem = Poco::Util::Application::instance().getSubsystem<UpdateSubsystem>();
            // The actions return nothing, so the disabled case has to be tested here to be
            // answered with a 403. It concerns only "start"; "stop" and "once" go through on a
            // disabled node.
            if (action.call == &UpdateSubsystem::startTimers && !subsystem.enabled()) {
                subsystem.startTimers();  // logs the refusal
                core::ErrorRequestHandler(403, kDisabled).handleRequest(request, response);
                return;
            }
            (subsystem.*action.call)();
            const std::string reply = action.reply;
            response.sendBuffer(reply.data(), reply.size());
            return;
        }
    }
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    response.setContentLength(0);
    response.send();
}

}  // namespace sarnel::update
