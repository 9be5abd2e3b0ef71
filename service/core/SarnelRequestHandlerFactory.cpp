#include "core/SarnelRequestHandlerFactory.h"

#include "batch/BatchRequestHandler.h"
#include "core/ErrorRequestHandler.h"
#include "core/PeerTrust.h"
#include "core/SarnelRequestHandler.h"
#include "update/UpdateRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/URI.h>

#include <vector>

namespace sarnel::core {

namespace {
constexpr const char* kOriginRefused = "Requests from web pages of this origin are not accepted";
}  // namespace

Poco::Net::HTTPRequestHandler* SarnelRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    // A browser names the page that sends a request: a page of another site could otherwise
    // drive the service from a user's browser on this machine or network.
    if (!originAllowed(request)) return new ErrorRequestHandler(403, kOriginRefused);
    std::vector<std::string> segments;
    try {
        Poco::URI(request.getURI()).getPathSegments(segments);
    } catch (const Poco::SyntaxException&) {
        segments.clear();
    }
    if (!segments.empty() && segments[0] == "vapi") return new SarnelRequestHandler;
    if (!segments.empty() && segments[0] == "update")
        return new update::UpdateRequestHandler(segments);
    if (!segments.empty() && segments[0] == "batch")
        return new batch::BatchRequestHandler(segments);
    return new ErrorRequestHandler(400, "Bad request");
}

}  // namespace sarnel::core
