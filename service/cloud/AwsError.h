// The text of a failed cloud call as the log lines show it: response code, remote address,
// request id, error name and message (parsed from the service's XML error document).
#pragma once

#include "cloud/HttpTransport.h"

#include <string>

namespace sarnel::cloud {

struct AwsErrorInfo {
    std::string code;  // e.g. "NoSuchKey"; empty when the reply had no error document
    std::string message;
    std::string requestId;
};

// The <Error> element of an S3 or STS reply body (nested in <ErrorResponse> for STS).
AwsErrorInfo parseAwsError(const std::string& body);
std::string awsErrorText(const HttpResult& result);

}  // namespace sarnel::cloud
