#include "core/SarnelRequestHandler.h"

#include "core/ConnectionDeadlines.h"
#include "core/Dispatcher.h"
#include "core/LogText.h"
#include "core/ReplyStream.h"
#include "core/Request.h"
#include "core/ResponseError.h"
#include "core/VAPIException.h"
#include "storage/NetworkShare.h"

#include <Poco/DeflatingStream.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Thread.h>

namespace sarnel::core {

namespace {

// Turns whatever a step threw into an error reply, logging it after the thread id.
ResponsePtr errorReply(std::ostream& reply, Poco::Logger& logger, const std::string& thread) {
    try {
        throw;
    } catch (const VAPIException& e) {
        logger.error(thread + " VAPIException " + e.message());
        return new ResponseError(reply, e);
    } catch (const std::string& text) {
        logger.error(thread + " StringException " + text);
        return new ResponseError(reply, 500, text);
    } catch (const Poco::Exception& e) {
        logger.error(thread + " PocoException " + e.displayText());
        return new ResponseError(reply, 500, e.displayText());
    } catch (const std::exception& e) {
        logger.error(thread + " StdException " + e.what());
        return new ResponseError(reply, 500, e.what());
    } catch (...) {
        logger.error(thread + " Unknown Exception ");
        return new ResponseError(reply, 500, "Internal error");
    }
}

const Dispatcher& dispatcher() {
    static const Dispatcher instance;
    return instance;
}

}  // namespace

void SarnelRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    auto& logger = Poco::Logger::get("Application");
    const Poco::Thread* current = Poco::Thread::current();
    const std::string thread = std::to_string(current ? current->id() : 0);

    ReplyStream reply;
    Request parsed(reply);
    ResponsePtr answer;
    bool ok = false;
    try {
        ok = parsed.parse(request);
        requestRead();  // the reading deadlines end here: the work may take its time
        if (!ok) {
            const std::string reason = parsed.error().empty() ? "Request error" : parsed.error();
            logger.error(thread + " Request parse error: " + singleLine(reason));
            answer = new ResponseError(reply, 500, reason);
        }
    } catch (...) {
        answer = errorReply(reply, logger, thread);
    }

    response.setChunkedTransferEncoding(true);
    response.setContentType("application/json");
    response.set("Content-Encoding", "gzip");
    // Bytes of a refused body are still on the connection: it cannot carry another request.
    if (parsed.bodyTooLarge()) response.setKeepAlive(false);
    std::ostream& body = response.send();
    Poco::DeflatingOutputStream gzip(body, Poco::DeflatingStreamBuf::STREAM_GZIP);
    reply.attach(gzip);

    if (ok) {
        const char* name = parsed.actionName();
        logger.debug(std::string("Request [") + name + "].");
        try {
            storage::connectSourceShare(parsed);
            answer = dispatcher().dispatch(parsed);
        } catch (...) {
            answer.reset();
            if (reply.streaming())
                errorReply(reply, logger, thread);  // logged; the document is closed below
            else {
                reply.discard();
                answer = errorReply(reply, logger, thread);
            }
        }
        if (!answer) {
            if (reply.streaming()) {
                // Rows already went out: close the document instead of appending a second one.
                reply << reply.closer();
            } else {
                logger.error(thread + " Response is null!?");
                reply.discard();
                answer = new ResponseError(reply, 500, "Null response");
            }
        }
    }

    if (answer) {
        try {
            answer->write();
            reply.commit();
        } catch (...) {
            std::string what = "unknown";
            try {
                throw;
            } catch (const Poco::Exception& e) {
                what = e.message() + ":" + e.displayText();
                logger.error(thread + " Poco exception while sending response: " + what);
            } catch (const std::exception& e) {
                what = e.what();
                logger.error(thread + " Exception sending response");
            } catch (...) {
                logger.error(thread + " Exception sending response");
            }
            if (reply.streaming()) {
                reply << reply.closer();
            } else {
                reply.discard();
                ResponsePtr error(new ResponseError(reply, 500, "Error while writing the reply"));
                error->write();
                reply.commit();
            }
        }
    }
    if (ok) logger.trace(std::string("End processing for request [") + parsed.actionName() + "].");
    answer.reset();
    try {
        gzip.close();
    } catch (const Poco::Exception& e) {
        logger.error(thread + " Poco exception while sending response: " + e.displayText());
    }
}

}  // namespace sarnel::core
