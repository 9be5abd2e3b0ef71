// Routes each request by the first segment of its path.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace sarnel::core {

class SarnelRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
  public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;
};

}  // namespace sarnel::core
