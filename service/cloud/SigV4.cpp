/*
 * Builds presigned S3 GET URLs with Signature Version 4 from the values in a PresignInput. The
 * query is assembled first, hashed as part of the canonical request, and the resulting digest is
 * signed with a key derived from the secret. Both the URL and the signature call presignQuery(),
 * so what is sent and what is signed stay identical as long as the input is unchanged. OpenSSL
 * failures surface as std::runtime_error.
 */
#include "cloud/SigV4.h"

#include <Poco/DateTimeFormatter.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <stdexcept>

namespace sarnel::cloud {

namespace {

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2u);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

// The date here is the first eight characters of amzDate(), 20130524 for 20130524T000000Z, and has
// to match the day used for the signing key.
std::string credentialScope(const PresignInput& in) {
    return amzDate(in.when).substr(0, 8) + "/" + in.region + "/s3/aws4_request";
}

// Sorted by parameter name, as the canonical request wants them.
std::string presignQuery(const PresignInput& in) {
    std::string q = "X-Amz-Algorithm=AWS4-HMAC-SHA256";
    q += "&X-Amz-Credential=" + uriEncode(in.accessKeyId + "/" + credentialScope(in), true);
    q += "&X-Amz-Date=" + amzDate(in.when);
    q += "&X-Amz-Expires=" + std::to_string(in.expiresSeconds);
    // The token goes in before signing, because the signature has to cover it; "Security-Token"
    // sorts before "SignedHeaders".
    if (!in.sessionToken.empty()) q += "&X-Amz-Security-Token=" + uriEncode(in.sessionToken, true);
    q += "&X-Amz-SignedHeaders=host";
    return q;
}

}  // namespace

std::string sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return hex(digest, length);
}

std::string hmacSha256(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string uriEncode(const std::string& text, bool encodeSlash) {
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type matters: a byte such as 0xC3 would be negative as a signed char and print
    // as more than two digits.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~';
        if (unreserved || (c == '/' && !encodeSlash)) {
            out += static_cast<char>(c);
        } else {
            // Room for "%", two digits and the closing zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string amzDate(const Poco::Timestamp& when) {
    return Poco::DateTimeFormatter::format(when, "%Y%m%dT%H%M%SZ");
}

std::string presignSignature(const PresignInput& in) {
    const std::string date = amzDate(in.when);
    // The line breaks are part of the signed text: the host line ends the header block, an empty
    // line follows, then the list of signed headers and the payload marker.
    const std::string canonical = "GET\n" + in.path + "\n" + presignQuery(in) +
                                  "\nhost:" + in.host + "\n\nhost\nUNSIGNED-PAYLOAD";
    const std::string toSign =
        "AWS4-HMAC-SHA256\n" + date + "\n" + credentialScope(in) + "\n" + sha256Hex(canonical);
    // Each step's raw digest is the key of the next, in the order day, region, service,
    // terminator; hexadecimal text in between would give another signature.
    std::string key = hmacSha256("AWS4" + in.secretKey, date.substr(0, 8));
    key = hmacSha256(key, in.region);
    key = hmacSha256(key, "s3");
    key = hmacSha256(key, "aws4_request");
    const std::string signature = hmacSha256(key, toSign);
    return hex(reinterpret_cast<const unsigned char*>(signature.data()),
               static_cast<unsigned>(signature.size()));
}

std::string presignGetUrl(const PresignInput& in) {
    // The signature is appended last and is not part of the query it signs.
    return in.scheme + "://" + in.host + in.path + "?" + presignQuery(in) +
           "&X-Amz-Signature=" + presignSignature(in);
}

}  // namespace sarnel::cloud
