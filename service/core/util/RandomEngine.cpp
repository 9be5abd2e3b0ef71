/*
 * Hands out one shared engine, seeded once even when first calls race.
 */
#include "core/util/RandomEngine.h"

namespace sarnel::util {

std::mt19937_64& randomEngine() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

}  // namespace sarnel::util
