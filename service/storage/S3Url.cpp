/*
 * Decides by parsing the text as a URI, so empty or malformed input counts as no S3 address
 * instead of raising an error.
 */
#include "storage/S3Url.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace sarnel::storage {

bool isS3Url(const std::string& text) {
    if (text.empty()) return false;
    try {
        Poco::URI uri(text);
        return !uri.empty() && Poco::icompare(uri.getScheme(), "s3") == 0;
    } catch (const Poco::SyntaxException&) {
        return false;
    }
}

}  // namespace sarnel::storage
