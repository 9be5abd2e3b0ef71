/*
 * Rewrites text byte by byte for logging. The two request functions first cut the input to a
 * limit, then escape what is left and append the original size if something was cut; singleLine()
 * has no limit and returns text that needs no change as it is. Escapes are added after the cut, so
 * the result can be longer than the limit.
 */
#include "core/LogText.h"

#include "core/SecretMask.h"

#include <cstdio>

namespace sarnel::core {

namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as
// control characters.
bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

void appendHex(std::string& out, const char* prefix, unsigned char c) {
    // The longest prefix used has four characters; with two hex digits and the terminating zero
    // that makes seven bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%s%02x", prefix, c);
    out += text;
}

// The first `limit` bytes, not ending inside a UTF-8 sequence; true when something was cut.
bool cut(const std::string& text, std::size_t limit, std::string& head) {
    if (text.size() <= limit) {
        head = text;
        return false;
    }
    // text[end] is the first byte dropped; while it continues a sequence, the cut moves back to
    // the sequence's start. With limit 4, "abc" followed by a two-byte character is cut to "abc".
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    head = text.substr(0, end);
    return true;
}

std::string cutNote(std::size_t size) { return "...(" + std::to_string(size) + " bytes)"; }

}  // namespace

std::string requestText(const std::string& text, std::size_t limit) {
    std::string head;
    const bool wasCut = cut(text, limit, head);
    head = maskSecretText(head);
    std::string out;
    out.reserve(head.size() + 16);
    for (const char ch : head) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            // The backslash is doubled so that one sent by the client cannot be mistaken for an
            // escape written here.
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '<':
            case '>':
                appendHex(out, "\\x", c);
                break;
            default:
                if (control(c))
                    appendHex(out, "\\x", c);
                else
                    out += ch;
        }
    }
    if (wasCut) out += cutNote(text.size());
    return out;
}

std::string requestJson(const std::string& json, std::size_t limit) {
    std::string head;
    const bool wasCut = cut(json, limit, head);
    std::string out;
    out.reserve(head.size() + 16);
    for (const char ch : head) {
        if (ch == '<' || ch == '>' || control(static_cast<unsigned char>(ch)))
            appendHex(out, "\\u00", static_cast<unsigned char>(ch));
        else
            out += ch;
    }
    if (wasCut) out += cutNote(json.size());
    return out;
}

std::string singleLine(const std::string& text) {
    bool clean = text.find("<?") == std::string::npos;
    for (std::size_t i = 0; clean && i < text.size(); ++i)
        clean = text[i] == '\t' || !control(static_cast<unsigned char>(text[i]));
    if (clean) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else if ((ch != '\t' && control(c)) ||
                 (ch == '<' && i + 1 < text.size() && text[i + 1] == '?'))
            appendHex(out, "\\x", c);
        else
            out += ch;
    }
    return out;
}

}  // namespace sarnel::core
