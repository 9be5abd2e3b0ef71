// Serves one "vapi" request: parse, dispatch, and a gzip-compressed JSON reply. Every failure
// becomes an error document; the HTTP status is always 200.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace sarnel::core {

class SarnelRequestHandler : public Poco::Net::HTTPRequestHandler {
  public:
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace sarnel::core
