// Narrow (UTF-8) <-> wide (UTF-16) texts handed across the library boundary.
#include <cstdlib>
#include <cstring>

#include "platform/Utf.h"
#include "vontrix/strings.h"

namespace {

// A system string: the byte length in the 4 bytes before the first character, then the
// characters and a terminating zero; the caller holds a pointer to the first character.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

extern "C" {

VONTRIX_EXPORT char16_t* AnsiToUnicode(const char* text) {
    if (text == nullptr) return nullptr;
    const std::u16string wide = vontrix::platform::utf8ToUtf16(text);
    const uint32_t bytes = static_cast<uint32_t>(wide.size() * sizeof(char16_t));
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, kPrefix);
    auto* chars = reinterpret_cast<char16_t*>(block + kPrefix);
    std::memcpy(chars, wide.data(), bytes);
    chars[wide.size()] = u'\0';
    return chars;
}

VONTRIX_EXPORT void Vontrix_FreeSystemString(char16_t* text) {
    if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

VONTRIX_EXPORT char* UnicodeToAnsi(const char16_t* text) {
    if (text == nullptr) return nullptr;
    const std::string narrow = vontrix::platform::utf16ToUtf8(std::u16string_view(text));
    char* out = static_cast<char*>(std::malloc(narrow.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    return out;
}

}  // extern "C"
