// The "x,y" number pairs of a dead-pixel positions text, as the worker writes them
// ("(12,40);(13,40);"); text between and around the pairs is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sarnel::core {

// Calls found(x, y) for each pair in text order. Never throws for any text: a pair with a
// coordinate above 65,535 (or a number too long for 32 bits) is no picture position and is
// skipped with a warning in the application log.
void forEachDeadPixelPair(const std::u16string& text,
                          const std::function<void(std::uint16_t, std::uint16_t)>& found);

}  // namespace sarnel::core
