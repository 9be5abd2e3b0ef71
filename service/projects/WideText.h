// UTF-8 <-> UTF-16 for the library's wide paths and texts.
#pragma once

#include <string>

namespace sarnel::projects {

std::u16string toUtf16(const std::string& utf8);
std::string toUtf8(const std::u16string& utf16);
// A NUL-terminated wide text inside a fixed field of `units` code units.
std::string toUtf8(const char16_t* text, size_t units);

}  // namespace sarnel::projects
