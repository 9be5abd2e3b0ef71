// UTF-16 (char16_t, the wide texts of records and files) <-> UTF-8 (file system, logs).
// Malformed input becomes U+FFFD, never a crash or a cut text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vontrix::platform {

std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// Length of a zero-terminated wide text, at most max units.
size_t u16Length(const char16_t* text, size_t max);

// Copies text into a buffer of capacity units, always zero-terminated; a text that does not
// fit is cut (never in the middle of a surrogate pair). Returns the units copied.
size_t u16Copy(char16_t* dest, size_t capacity, std::u16string_view text);

}  // namespace vontrix::platform
