#include "update/UpdateRequestHandler.h"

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

constexpr Action kActions[] = {
    {"start", &UpdateSubsystem::startTimers, "started"},
    {"stop", &UpdateSubsystem::stopTimers, "stopped"},
    {"once", &UpdateSubsystem::runOnce, "once"},
};

}  // namespace

void UpdateRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                         Poco::Net::HTTPServerResponse& response) {
    if (m_segments.size() >= 2) {
        for (const auto& action : kActions) {
            if (m_segments[1] != action.segment) continue;
            auto& subsystem = Poco::Util::Application::instance().getSubsystem<UpdateSubsystem>();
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
