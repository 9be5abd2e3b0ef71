// Answers a request that no route serves: the status and an uncompressed error document.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <string>

namespace sarnel::core {

class ErrorRequestHandler : public Poco::Net::HTTPRequestHandler {
  public:
    ErrorRequestHandler(int status, std::string reason)
        : m_status(status), m_reason(std::move(reason)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

  private:
    int m_status;          // HTTP status code
    std::string m_reason;  // HTTP reason text, also the document's message
};

}  // namespace sarnel::core
