// Conversions between UTF-8 text and the UTF-16 text of the library's records.
#pragma once

#include <string>

namespace sarnel::util {

std::u16string toUtf16(const std::string& utf8);
std::string toUtf8(const std::u16string& utf16);

}  // namespace sarnel::util
