// An S3 address "s3://bucket/key" split into bucket and key.
#pragma once

#include <string>

namespace sarnel::cloud {

struct S3Location {
    std::string bucket;
    std::string key;  // as the address has it: usually beginning with "/"
};

// Split by hand (no URI parser): after "s3://" (any case) the bucket runs to the first "/", the
// rest is the key with %XX decoded; "?", "#" and "+" belong to the key. Other text gives the
// bucket "" and the whole text as the key.
S3Location splitS3Url(const std::string& url);
// The key without one leading "/" (what every operation sends).
std::string withoutLeadingSlash(const std::string& key);

}  // namespace sarnel::cloud
