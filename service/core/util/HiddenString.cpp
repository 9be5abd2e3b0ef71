/*
 * Decodes a record's payload with a chained XOR and returns it only when it matches the digest
 * stored in front of it; otherwise it throws.
 */
#include "core/util/HiddenString.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <stdexcept>
#include <string>

namespace sarnel::util {

namespace {

constexpr std::size_t kDigestBytes = 64;                 // SHA-512
constexpr std::size_t kPayloadStart = 1 + kDigestBytes;  // byte 0 is not read

std::string lowerHex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::vector<std::uint8_t> recoverHiddenString(const std::uint8_t* record, std::size_t size,
                                              std::uint8_t chaining, std::uint8_t key) {
    // The minimum is 65 bytes before the payload plus one payload byte, so plain is never empty.
    if (!record || size < kPayloadStart + 1)
        throw std::invalid_argument("Data does not have the required size");
    const std::string expected = lowerHex(record + 1, kDigestBytes);

    std::vector<std::uint8_t> plain(size - kPayloadStart);
    std::uint8_t previous = chaining;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::uint8_t stored = record[kPayloadStart + i];
        plain[i] = static_cast<std::uint8_t>(stored ^ previous ^ key);
        // The chain follows stored bytes, not decoded ones: with chaining 0x10 and key 0x01,
        // stored 0x52 0x33 decodes to 0x43, then 0x33 ^ 0x52 ^ 0x01 = 0x60.
        previous = stored;
    }

    Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_512);
    // The digest covers text, so bytes 0x0a 0xff are hashed as "0aff".
    sha.update(lowerHex(plain.data(), plain.size()));
    if (Poco::DigestEngine::digestToHex(sha.digest()) != expected)
        throw std::invalid_argument("Mismatch should never happen");
    return plain;
}

}  // namespace sarnel::util
