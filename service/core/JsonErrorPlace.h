// Where a JSON text stops being valid, so that a refused request body can say where it breaks
// (the JSON parser names the fault but not its place).
#pragma once

#include <cstddef>
#include <string>

namespace sarnel::core {

struct JsonPlace {
    std::size_t line = 1;    // from 1
    std::size_t column = 1;  // from 1, in bytes
};

// The place of the first byte at which the text cannot go on as one JSON value (the end of the
// text when it stops too early); the text's end when it is valid.
JsonPlace jsonErrorPlace(const std::string& text);

}  // namespace sarnel::core
