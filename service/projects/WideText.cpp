/*
 * Converts between UTF-8 and UTF-16 with Poco's converter; both ways to UTF-8 end in the overload
 * with a length, which stops at the first NUL and drops what follows.
 */
#include "WideText.h"

#include <Poco/UnicodeConverter.h>

namespace sarnel::projects {

std::u16string toUtf16(const std::string& utf8) {
    Poco::UTF16String wide;
    Poco::UnicodeConverter::convert(utf8, wide);
    return std::u16string(wide.begin(), wide.end());
}

std::string toUtf8(const std::u16string& utf16) { return toUtf8(utf16.data(), utf16.size()); }

std::string toUtf8(const char16_t* text, size_t units) {
    size_t n = 0;
    while (n < units && text[n] != u'\0') ++n;
    const Poco::UTF16String wide(text, text + n);
    std::string utf8;
    Poco::UnicodeConverter::convert(wide, utf8);
    return utf8;
}

}  // namespace sarnel::projects
