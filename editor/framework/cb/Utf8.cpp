/*
 * Converts text one code point at a time, putting a replacement character where the input is bad
 * and carrying on, so bad input does not end a conversion early.
 */
#include "Utf8.h"

#include <string>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one sequence at text[i], moving i past it.
char32_t decodeUtf8(std::string_view text, size_t& i) {
    unsigned char lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    // Number of continuation bytes to follow; 0x80 to 0xC1 cannot start a sequence. A lead of 0xF5
    // or more lands in the 2 branch, which is why the next line tests for it again.
    int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || lead >= 0xF5) return kReplacement;
    // Keeps the payload bits of the lead. For E2 82 AC the mask 0x0F leaves 2, then c becomes 0x82
    // and 0x20AC.
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is decoded next as a lead of its own.
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return kReplacement;
        c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms too: E0 80 80 decodes to 0, below the 0x800 minimum for three bytes.
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return c;
}

}  // namespace

LightweightString<char> toUTF8(const LightweightString<wchar_t>& wide) {
    std::string out;
    for (wchar_t c : wide.view()) appendUtf8(out, static_cast<char32_t>(c));
    return LightweightString<char>(std::string_view(out));
}

LightweightString<wchar_t> fromUTF8(const LightweightString<char>& narrow) {
    std::wstring out;
    std::string_view text = narrow.view();
    for (size_t i = 0; i < text.size();) out += static_cast<wchar_t>(decodeUtf8(text, i));
    return LightweightString<wchar_t>(std::wstring_view(out));
}
