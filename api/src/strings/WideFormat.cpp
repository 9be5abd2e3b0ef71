/*
 * Expands a printf-style UTF-16 format into UTF-16 text. formatWide walks the format, parses each
 * percent sequence into a Conversion and passes it on with its argument. Numbers go through
 * snprintf with a rebuilt narrow format, while strings and characters are cut and padded here.
 * Arguments are taken strictly in format order, so a conversion that reads the wrong type also
 * spoils the ones after it.
 */
#include "strings/WideFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/Utf.h"

namespace vontrix::strings {
namespace {

// One parsed percent sequence. Width and precision use -1 for absent because 0 has a meaning of
// its own: "%.0f" prints no decimals, "%f" prints six.
struct Conversion {
    std::string flags;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    std::string length;  // as written, "I64" and "I32" included
    char16_t kind = 0;
};

void appendAscii(std::u16string& out, const char* text) {
    for (; *text != '\0'; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
}

// Formats one value with the C library from the narrow form of the conversion.
template <typename T>
void appendNumber(std::u16string& out, const Conversion& c, const char* lengthForC, T value) {
    // Flags "-", width 8, precision 2 and kind f give "%-8.2f". A star never gets here, since its
    // value has already been read into the width or precision.
    std::string narrowFormat = "%" + c.flags;
    if (c.width >= 0) narrowFormat += std::to_string(c.width);
    if (c.precision >= 0) narrowFormat += "." + std::to_string(c.precision);
    narrowFormat += lengthForC;
    narrowFormat += static_cast<char>(c.kind);
    char small[128];
    const int n = std::snprintf(small, sizeof small, narrowFormat.c_str(), value);
    if (n < 0) return;
    // snprintf returns the full length without the terminator, so up to 127 characters fit. 1.0
    // with "%.200f" needs 202 and is printed again into a buffer of 203.
    if (static_cast<size_t>(n) < sizeof small) {
        appendAscii(out, small);
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), narrowFormat.c_str(), value);
    appendAscii(out, big.c_str());
}

// Cuts first, then pads: "abcdef" with width 5 and precision 3 becomes two spaces and "abc". Both
// count UTF-16 units, and the padding is spaces even with the 0 flag.
void appendText(std::u16string& out, const Conversion& c, std::u16string_view text) {
    if (c.precision >= 0 && static_cast<size_t>(c.precision) < text.size())
        text = text.substr(0, c.precision);
    const size_t pad =
        c.width > 0 && static_cast<size_t>(c.width) > text.size() ? c.width - text.size() : 0;
    const bool left = c.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, u' ');
    out += text;
    if (left) out.append(pad, u' ');
}

bool isOneOf(char16_t u, std::string_view set) {
    // Without the range test, U+012D would narrow to 0x2D and pass for a minus sign. The
    // terminating zero is in no set, so the flag loop stops at the end of the format.
    return u < 0x80 && set.find(static_cast<char>(u)) != std::string_view::npos;
}

// The list comes by reference so that the caller's position moves on with each argument read.
void appendInteger(std::u16string& out, const Conversion& c, va_list& args) {
    const bool isSigned = c.kind == u'd' || c.kind == u'i';
    const std::string& l = c.length;
    // These lengths all print as "ll", so the Windows spelling I64 never reaches the C library.
    if (l == "ll" || l == "I64" || l == "q" || l == "j" || l == "L") {
        if (isSigned)
            appendNumber(out, c, "ll", va_arg(args, long long));
        else
            appendNumber(out, c, "ll", va_arg(args, unsigned long long));
    } else if (l == "l" || l == "z" || l == "t" || l == "I") {
        if (isSigned)
            appendNumber(out, c, "l", va_arg(args, long));
        else
            appendNumber(out, c, "l", va_arg(args, unsigned long));
    } else {
        // int and shorter arrive promoted to int
        const char* narrowLength = l == "h" ? "h" : (l == "hh" ? "hh" : "");
        if (isSigned)
            appendNumber(out, c, narrowLength, va_arg(args, int));
        else
            appendNumber(out, c, narrowLength, va_arg(args, unsigned int));
    }
}

}  // namespace

std::u16string formatWide(const char16_t* format, va_list args) {
    std::u16string out;
    if (format == nullptr) return out;
    va_list ap;
    // Reading from a copy leaves the caller's list where it was. The copy is also a true va_list
    // object, which appendInteger's reference needs where a va_list parameter decays to a pointer.
    va_copy(ap, args);
    for (const char16_t* p = format; *p != u'\0'; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += u'%';
            continue;
        }
        Conversion c;
        for (; isOneOf(*p, "-+ #0"); ++p) c.flags += static_cast<char>(*p);
        if (*p == u'*') {
            c.width = va_arg(ap, int);
            // As in C, a negative star width means left-aligned: -8 becomes the flag "-" and width
            // 8.
            if (c.width < 0) {
                c.flags += '-';
                c.width = -c.width;
            }
            ++p;
        } else {
            // The first digit replaces the -1: "12" gives 1, then 1 * 10 + 2.
            for (; *p >= u'0' && *p <= u'9'; ++p)
                c.width = (c.width < 0 ? 0 : c.width * 10) + (*p - u'0');
        }
        if (*p == u'.') {
            ++p;
            // A dot without digits means precision 0, so "%.s" prints nothing. A negative star
            // value stays negative and counts as no precision.
            c.precision = 0;
            if (*p == u'*') {
                c.precision = va_arg(ap, int);
                ++p;
            } else {
                for (; *p >= u'0' && *p <= u'9'; ++p) c.precision = c.precision * 10 + (*p - u'0');
            }
        }
        if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            c.length = "I64", p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            // An empty length sends the value down the plain int path.
            c.length = "", p += 3;
        } else if ((p[0] == u'h' && p[1] == u'h') || (p[0] == u'l' && p[1] == u'l')) {
            c.length = std::string(2, static_cast<char>(p[0])), p += 2;
        } else if (isOneOf(*p, "hlLqjztI")) {
            c.length = std::string(1, static_cast<char>(*p)), ++p;
        }
        c.kind = *p;
        // A format that ends inside a conversion drops it, so "50%" gives "50". Leaving here also
        // keeps the loop from stepping past the terminator.
        if (c.kind == u'\0') break;
        switch (c.kind) {
            case u'd':
            case u'i':
            case u'u':
            case u'o':
            case u'x':
            case u'X':
                appendInteger(out, c, ap);
                break;
            case u'f':
            case u'F':
            case u'e':
            case u'E':
            case u'g':
            case u'G':
            case u'a':
            case u'A':
                // A float arrives promoted to double, so only L needs another type.
                if (c.length == "L")
                    appendNumber(out, c, "L", va_arg(ap, long double));
                else
                    appendNumber(out, c, "", va_arg(ap, double));
                break;
            case u'p':
                appendNumber(out, c, "", va_arg(ap, void*));
                break;
            case u'c':
            case u'C': {
                const int value = va_arg(ap, int);
                const bool narrow = c.kind == u'C' || c.length == "h";
                const char16_t unit = narrow
                                          ? static_cast<char16_t>(static_cast<unsigned char>(value))
                                          : static_cast<char16_t>(value);
                appendText(out, c, std::u16string_view(&unit, 1));
                break;
            }
            case u's':
            case u'S': {
                // Plain s is UTF-16 here, while S and hs take UTF-8.
                const bool narrow = c.kind == u'S' || c.length == "h";
                if (narrow) {
                    const char* text = va_arg(ap, const char*);
                    appendText(out, c, text != nullptr ? platform::utf8ToUtf16(text) : u"(null)");
                } else {
                    // The text must end with a zero even when a precision cuts it, because its
                    // whole length is measured first.
                    const char16_t* text = va_arg(ap, const char16_t*);
                    appendText(out, c, text != nullptr ? std::u16string_view(text) : u"(null)");
                }
                break;
            }
            // The pointer is still taken, so the next conversion reads its own argument.
            case u'n':
                va_arg(ap, void*);  // never written to
                break;
            default:
                // An unknown kind takes no argument and loses its flags and width: "%5y" prints
                // "%y".
                out += u'%';
                out += c.kind;
                break;
        }
    }
    va_end(ap);
    return out;
}

}  // namespace vontrix::strings
