/*
 * Answers a request with a fixed status and an error document, after dealing with any body the
 * client sent. The document is built in memory first, so that its length is known when the reply
 * goes out.
 */
#include "core/ErrorRequestHandler.h"

#include "core/ResponseError.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace sarnel::core {

void ErrorRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
    // Drain a small body so that the connection can carry the next request; a large one closes it.
    if (request.getMethod() != "GET") {
        // Exactly 65536 bytes is still drained. A body without a stated length, such as a chunked
        // one, counts as large, because its size cannot be judged beforehand.
        if (request.hasContentLength() && request.getContentLength64() <= 65536) {
            Poco::NullOutputStream sink;
            Poco::StreamCopier::copyStream(request.stream(), sink);
        } else {
            response.setKeepAlive(false);
        }
    }
    std::ostringstream body;
    ResponsePtr reply(new ResponseError(body, m_status, m_reason));
    reply->write();
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(m_status),
                                m_reason);
    const std::string text = body.str();
    // sendBuffer sends the header with the content length, so status and keep-alive must be set
    // before it.
    response.sendBuffer(text.data(), text.size());
}

}  // namespace sarnel::core
