// The process-wide random source: one MT19937-64 seeded once from the system's random device.
// Draws are not synchronised: callers that may draw at the same time serialise themselves.
#pragma once

#include <random>

namespace sarnel::util {

std::mt19937_64& randomEngine();

}  // namespace sarnel::util
