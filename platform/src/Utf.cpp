/*
 * Converts text between UTF-16 and UTF-8, and measures and copies bounded UTF-16 strings. Each
 * converter walks its input, decodes one code point at a time and passes it to the append helper
 * of the other encoding. Malformed input does not stop a conversion: each offending unit or byte
 * becomes U+FFFD.
 */
#include "platform/Utf.h"

namespace vontrix::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The offset leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600, then D83D
        // DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate counts only with a low one right behind it; the bounds test must come
        // before the look ahead. The extra step of i then skips the low half.
        if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
            appendUtf8(out,
                       0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        // The smallest code point that needs a sequence of this length; anything lower is an
        // overlong form. C0 80 decodes to 0, below 0x80, and ends as two U+FFFD, one for each
        // byte.
        char32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // The last continuation byte must lie within the text before the loop reads it. For a text
        // of just E2 82, extra is 2 and 0 + 2 < 2 fails.
        bool ok = i + static_cast<size_t>(extra) < text.size() || extra == 0;
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        // Encoded surrogates are refused too, as appendUtf16 would write them out as lone halves.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            appendUtf16(out, kReplacement);
            ++i;  // resynchronise on the next byte
            continue;
        }
        appendUtf16(out, cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Reads at most max units, so a full buffer without a terminator is measured as max; null counts
// as empty.
size_t u16Length(const char16_t* text, size_t max) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (n < max && text[n] != u'\0') ++n;
    return n;
}

size_t u16Copy(char16_t* dest, size_t capacity, std::u16string_view text) {
    if (dest == nullptr || capacity == 0) return 0;
    // One unit is kept back for the terminator.
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // A cut must not split a pair: with capacity 3, the letter a followed by a surrogate pair
    // gives n = 2, which ends on the high half, so only the a is copied.
    if (n > 0 && n < text.size() && isHigh(text[n - 1])) --n;
    for (size_t i = 0; i < n; ++i) dest[i] = text[i];
    dest[n] = u'\0';
    return n;
}

}  // namespace vontrix::platform
