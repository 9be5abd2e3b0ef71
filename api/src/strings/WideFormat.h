// printf-style formatting of a UTF-16 format, as the project log takes it: %s and %ls take a
// wide (char16_t*) text, %hs and %S a narrow UTF-8 text, %c a wide character, %I64d/%I64u/%I64x
// 64-bit values; every other conversion is that of printf. %n writes nothing.
#pragma once

#include <cstdarg>
#include <string>

namespace vontrix::strings {

std::u16string formatWide(const char16_t* format, va_list args);

}  // namespace vontrix::strings
