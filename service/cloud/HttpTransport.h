// One HTTP exchange of the cloud client on libcurl, signed with AWS Signature Version 4 when
// credentials are given. The body goes from memory or from a stretch of a local file.
#pragma once

#include "cloud/AwsTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sarnel::cloud {

struct HttpCall {
    std::string method = "GET";
    std::string url;  // already encoded; query parameters sorted by name
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;      // sent when no file is given
    std::string bodyFile;  // a local file: `fileLength` bytes from `fileOffset`
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;
    std::string service;  // "s3" or "sts": the signing scope
    std::string region;
    AwsCredentials credentials;  // empty: the request goes unsigned
    long connectTimeoutMs = 10000;
    long stallTimeoutMs = 60000;
    long totalTimeoutMs = 0;  // 0: none
    // Client-given endpoints reach only addresses the outbound guard allows; the machine's own
    // metadata service is the one exchange that may go anywhere.
    bool anyAddress = false;
    std::size_t maxBodyBytes = 0;  // a longer reply body ends the exchange; 0: no bound
};

struct HttpResult {
    long status = 0;              // 0: no HTTP answer (see transportError)
    std::string transportError;   // libcurl's text when the exchange failed
    bool refusedAddress = false;  // the guard kept it from connecting
    std::string remoteAddress;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool ok() const { return status >= 200 && status < 300; }
    std::string header(const std::string& lowerName) const;
};

// Sets up libcurl once per process (safe to call from any thread).
void httpReady();
HttpResult performHttp(const HttpCall& call);

}  // namespace sarnel::cloud
