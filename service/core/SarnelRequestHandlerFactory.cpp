#include "core/SarnelRequestHandlerFactory.h"

#include "core/ErrorRequestHandler.h"
#include "core/SarnelRequestHandler.h"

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
    return new ErrorRequestHandler(400, "Bad request");
}

}  // namespace sarnel::core
