// Recognises S3 addresses ("s3://bucket/key").
#pragma once

#include <string>

namespace sarnel::storage {

// True when the text parses as a non-empty URI whose scheme is "s3" (any case).
bool isS3Url(const std::string& text);

}  // namespace sarnel::storage
