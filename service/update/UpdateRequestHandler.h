// The route /update/start, /update/stop and /update/once.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <string>
#include <vector>

namespace sarnel::update {

class UpdateRequestHandler : public Poco::Net::HTTPRequestHandler {
  public:
    explicit UpdateRequestHandler(std::vector<std::string> segments)
        : m_segments(std::move(segments)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

  private:
    std::vector<std::string> m_segments;  // the path's segments; the first is "update"
};

}  // namespace sarnel::update
