// The input of a project whose file lies in S3: the worker reads it through a presigned GET URL,
// since it knows no credentials.
#pragma once

#include <string>

namespace sarnel::core {
class Request;
}

namespace sarnel::projects {

// A GET URL of the object valid for 7 days, signed with the request's source credentials.
// Throws what the credentials set-up throws. Never to be logged.
std::string s3InputUrl(const core::Request& request, const std::string& objectUrl);

}  // namespace sarnel::projects
