#include "core/util/Utf16.h"

#include <Poco/UTFString.h>
#include <Poco/UnicodeConverter.h>

namespace sarnel::util {

std::u16string toUtf16(const std::string& utf8) {
    Poco::UTF16String converted;
    Poco::UnicodeConverter::convert(utf8, converted);
    return std::u16string(converted.begin(), converted.end());
}

std::string toUtf8(const std::u16string& utf16) {
    Poco::UTF16String source(utf16.begin(), utf16.end());
    std::string converted;
    Poco::UnicodeConverter::convert(source, converted);
    return converted;
}

}  // namespace sarnel::util
