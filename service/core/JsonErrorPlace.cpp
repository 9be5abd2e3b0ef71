/*
 * Checks a text against the JSON grammar by recursive descent and turns the offset where it fails
 * into a line and column. The scanner's methods share one position, m_at, which only moves
 * forward: a method that succeeds leaves it just past what it read, and one that fails leaves it
 * on the offending byte. So a failure has only to be passed up as false, through value() and
 * members(), which call each other for nested data.
 */
#include "core/JsonErrorPlace.h"

#include <cctype>
#include <cstring>

namespace sarnel::core {

namespace {

// Deeper nesting than this is reported where it starts rather than followed (bounded stack).
constexpr int kMaxDepth = 512;

class Scanner {
  public:
    explicit Scanner(const std::string& text) : m_text(text) {}

    // Offset of the first bad byte, or npos when the whole text is one value.
    std::size_t firstFault() {
        skipSpace();
        // The scan stops at the first failure, so m_at is already the answer; for "1 2" the value
        // succeeds and the leftover "2" at offset 2 is reported.
        if (!value(0)) return m_at;
        skipSpace();
        return m_at == m_text.size() ? std::string::npos : m_at;
    }

  private:
    bool atEnd() const { return m_at >= m_text.size(); }
    // The '\0' at the end matches no expected character, so callers compare without a bounds
    // check.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }

    void skipSpace() {
        while (!atEnd() && std::strchr(" \t\r\n", m_text[m_at]) != nullptr) ++m_at;
    }

    bool literal(const char* word) {
        // Stepping one byte at a time puts the fault inside the word: "trux" fails at offset 3.
        for (const char* c = word; *c; ++c, ++m_at)
            if (peek() != *c) return false;
        return true;
    }

    bool digits() {
        if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
        while (std::isdigit(static_cast<unsigned char>(peek()))) ++m_at;
        return true;
    }

    bool number() {
        if (peek() == '-') ++m_at;
        // A leading zero stands alone: in "01" the number ends after "0" and the caller trips over
        // the "1".
        if (peek() == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++m_at;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (peek() == '+' || peek() == '-') ++m_at;
            if (!digits()) return false;
        }
        return true;
    }

    bool string() {
        ++m_at;  // the opening quote
        while (!atEnd()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++m_at;
                const char e = peek();
                if (e == 'u') {
                    ++m_at;
                    for (int i = 0; i < 4; ++i, ++m_at)
                        if (!std::isxdigit(static_cast<unsigned char>(peek()))) return false;
                    continue;
                }
                // strchr also finds the terminating zero of its list, so a text ending right after
                // the backslash needs the second test.
                if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') return false;
            }
            ++m_at;
        }
        return false;
    }

    bool members(int depth, char close, bool named) {
        ++m_at;  // the opening bracket
        skipSpace();
        if (peek() == close) {
            ++m_at;
            return true;
        }
        for (;;) {
            if (named) {
                // string() skips its first byte unseen, so the quote must be checked here.
                if (peek() != '"' || !string()) return false;
                skipSpace();
                if (peek() != ':') return false;
                ++m_at;
                skipSpace();
            }
            if (!value(depth + 1)) return false;
            skipSpace();
            if (peek() == close) {
                ++m_at;
                return true;
            }
            if (peek() != ',') return false;
            ++m_at;
            // Going round again demands another item after a comma, so "[1,]" fails on the "]" at
            // offset 3.
            skipSpace();
        }
    }

    bool value(int depth) {
        // The outermost value has depth 0; one at depth 513 is refused before any of its bytes are
        // read.
        if (depth > kMaxDepth) return false;
        switch (peek()) {
            case '{':
                return members(depth, '}', true);
            case '[':
                return members(depth, ']', false);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

}  // namespace

JsonPlace jsonErrorPlace(const std::string& text) {
    std::size_t at = Scanner(text).firstFault();
    if (at == std::string::npos || at > text.size()) at = text.size();
    JsonPlace place;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
    }
    return place;
}

}  // namespace sarnel::core
