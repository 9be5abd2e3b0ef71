// Stored scrambled records: byte 0 unused, bytes 1-64 the SHA-512 digest of the plain bytes'
// lower-case hexadecimal text, then the payload, each byte chained to the stored byte before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarnel::util {

// The plain bytes of a record; std::invalid_argument when it is shorter than 66 bytes
// ("Data does not have the required size") or does not match its digest
// ("Mismatch should never happen").
std::vector<std::uint8_t> recoverHiddenString(const std::uint8_t* record, std::size_t size,
                                              std::uint8_t chaining, std::uint8_t key);

}  // namespace sarnel::util
