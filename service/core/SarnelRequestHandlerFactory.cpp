#include "core/SarnelRequestHandlerFactory.h"

#include "batch/BatchRequestHandler.h"
#include "core/ErrorRequestHandler.h"
#include "core/SarnelRequestHandler.h"
#include "update/UpdateRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/URI.h>

#include <vector>

namespace sarnel::core {

Poco::Net::HTTPRequestHandler* SarnelRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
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
