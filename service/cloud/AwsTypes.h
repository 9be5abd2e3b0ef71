// Values the cloud client passes around: credentials and the settings of one client.
#pragma once

#include <Poco/Timestamp.h>

#include <optional>
#include <string>

namespace sarnel::cloud {

struct AwsCredentials {
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;
    std::optional<Poco::Timestamp> expiry;  // none: they do not expire

    bool empty() const { return accessKeyId.empty() && secretKey.empty(); }
    bool expired() const { return expiry && *expiry <= Poco::Timestamp(); }
};

struct ClientConfiguration {
    std::string service;  // "s3" or "sts"
    std::string region = "us-east-1";
    std::string endpointOverride;  // empty: the provider's endpoint for the region
    long connectTimeoutMs = 10000;
    // A transfer slower than one byte a second for this long is given up.
    long stallTimeoutMs = 60000;
};

}  // namespace sarnel::cloud
