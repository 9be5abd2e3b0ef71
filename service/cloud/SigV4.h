// AWS Signature Version 4 pieces that the HTTP layer does not do for us: digests, the S3 form of
// URI encoding, and query-string (presigned) GET URLs.
#pragma once

#include <Poco/Timestamp.h>

#include <cstdint>
#include <string>

namespace sarnel::cloud {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(const std::string& data);
// Raw HMAC-SHA256.
std::string hmacSha256(const std::string& key, const std::string& data);
// Every byte but A-Z a-z 0-9 - _ . ~ as %XX (upper case); "/" kept unless encodeSlash.
std::string uriEncode(const std::string& text, bool encodeSlash);
// "20130524T000000Z" of the moment (UTC).
std::string amzDate(const Poco::Timestamp& when);

struct PresignInput {
    std::string scheme;  // "https" or "http"
    std::string host;    // as in the Host header (with ":port" when not the default)
    std::string path;    // already encoded, beginning with "/"
    std::string region;
    std::string accessKeyId;
    std::string secretKey;
    std::string sessionToken;  // empty: none
    std::uint64_t expiresSeconds = 0;
    Poco::Timestamp when;
};

// The signature of a GET with the credentials in the query (UNSIGNED-PAYLOAD, host signed).
std::string presignSignature(const PresignInput& in);
// The whole URL: scheme, host, path and the signed query.
std::string presignGetUrl(const PresignInput& in);

}  // namespace sarnel::cloud
