#include "core/DeadPixelPairs.h"

#include <Poco/Logger.h>

namespace sarnel::core {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads the digits from text[i] on; value saturates above 32 bits.
std::uint64_t readNumber(const std::u16string& text, std::size_t& i) {
    std::uint64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        if (value <= 0xFFFFFFFFull) value = value * 10 + (text[i] - u'0');
    return value;
}

}  // namespace

void forEachDeadPixelPair(const std::u16string& text,
                          const std::function<void(std::uint16_t, std::uint16_t)>& found) {
    constexpr std::uint64_t kMax = 0xFFFF;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        // A pair is digits, one comma, digits; anything else starts the search again after
        // the first number, as a pattern search of "(\d+),(\d+)" does.
        const std::uint64_t x = readNumber(text, i);
        if (i + 1 >= text.size() || text[i] != u',' || !isDigit(text[i + 1])) continue;
        ++i;
        const std::uint64_t y = readNumber(text, i);
        if (x > kMax || y > kMax) {
            Poco::Logger::get("Application")
                .warning("Dead pixel position " + std::to_string(x) + "," + std::to_string(y) +
                         " is out of range, skipped");
            continue;
        }
        found(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
    }
}

}  // namespace sarnel::core
