#include "cloud/S3Location.h"

#include <Poco/String.h>

namespace sarnel::cloud {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences become bytes; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The index test needs two characters after the "%": in "%41" it holds and gives "A", in
        // "%4" it fails and both characters are copied as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

S3Location splitS3Url(const std::string& url) {
    static const std::string scheme = "s3://";
    if (url.size() < scheme.size() || Poco::icompare(url.substr(0, scheme.size()), scheme) != 0)
        return {"", url};
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return {percentDecode(rest), ""};
    return {percentDecode(rest.substr(0, slash)), percentDecode(rest.substr(slash))};
}

std::string withoutLeadingSlash(const std::string& key) {
    return !key.empty() && key.front() == '/' ? key.substr(1) : key;
}

}  // namespace sarnel::cloud
