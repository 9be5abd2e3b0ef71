// The route /batch/status: the batch queue's report as plain text.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <string>
#include <vector>

namespace sarnel::batch {

class BatchRequestHandler : public Poco::Net::HTTPRequestHandler {
  public:
    explicit BatchRequestHandler(std::vector<std::string> segments)
        : m_segments(std::move(segments)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

  private:
    std::vector<std::string> m_segments;  // the path's segments; the first is "batch"
};

}  // namespace sarnel::batch
