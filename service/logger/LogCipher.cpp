/*
 * Turns log text into an enciphered Base64 field between two markers. The first call of instance()
 * builds the one shared cipher from the recovered built-in passphrase and salt, each replaced by
 * the application's setting where there is one. Those settings are read just once, so a later
 * change of configuration has no effect on it. encipherFramed() then serves its callers one at a
 * time under the lock.
 */
#include "logger/LogCipher.h"

#include "core/util/HiddenString.h"

#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Exception.h>
#include <Poco/HexBinaryDecoder.h>
#include <Poco/Util/Application.h>

#include <cstdint>
#include <sstream>

namespace sarnel::logger {

namespace {

// Passphrase (15 bytes) and salt (60 bytes) as stored scrambled records.
constexpr std::uint8_t kPassphraseRecord[] = {
    0x5a, 0x59, 0xe9, 0x52, 0xfc, 0x18, 0x54, 0x07, 0x3b, 0x76, 0x86, 0x35, 0xbf, 0xca, 0x81, 0xec,
    0x71, 0x2c, 0xb7, 0x8e, 0x61, 0xc3, 0x78, 0x79, 0x6a, 0xb8, 0xf8, 0x7f, 0x0c, 0x1d, 0x69, 0xfa,
    0x3a, 0xa7, 0x9e, 0xd9, 0x2e, 0x89, 0x9c, 0xea, 0x21, 0x8a, 0x2b, 0xcb, 0xb9, 0xed, 0x6e, 0xa3,
    0x3d, 0xd4, 0xf4, 0xe5, 0x82, 0xcd, 0xb6, 0x7d, 0x72, 0xb3, 0xa3, 0x40, 0x61, 0x10, 0x6e, 0x14,
    0xaf, 0xf3, 0x45, 0xef, 0x1f, 0x84, 0x64, 0xff, 0x79, 0xdc, 0x6d, 0xc7, 0x39, 0x87, 0x31, 0x80,
};
constexpr std::uint8_t kSaltRecord[] = {
    0x5a, 0x81, 0xd4, 0x69, 0xec, 0x14, 0x5e, 0x59, 0x89, 0x1f, 0xa4, 0xee, 0xfb, 0x41, 0xac, 0xe3,
    0xb1, 0x58, 0xf4, 0x4b, 0x78, 0xd8, 0xa9, 0xb6, 0x91, 0x1a, 0x1a, 0x86, 0x72, 0xef, 0x52, 0x8a,
    0xb9, 0x53, 0xdd, 0x6a, 0x60, 0x5f, 0xa7, 0xd7, 0x79, 0x08, 0xfe, 0xa4, 0xeb, 0xb8, 0xf3, 0x12,
    0x48, 0x24, 0x3e, 0xef, 0xd1, 0xb9, 0xa3, 0x1b, 0x7d, 0xd1, 0x9b, 0x6e, 0x0c, 0xb1, 0xb5, 0xab,
    0x31, 0x23, 0x85, 0xa5, 0xec, 0xed, 0xc5, 0xc5, 0xd5, 0x22, 0x75, 0x9d, 0xcb, 0x46, 0x70, 0x98,
    0x85, 0xea, 0xcb, 0x29, 0x60, 0xa8, 0x20, 0xd4, 0xe7, 0x27, 0x80, 0x1f, 0x00, 0x7f, 0xb6, 0xc4,
    0x14, 0x43, 0x63, 0x3e, 0xc4, 0xb7, 0x01, 0x22, 0x86, 0x7b, 0x34, 0xbf, 0x5f, 0x6f, 0x90, 0x89,
    0xfe, 0x84, 0x0e, 0x50, 0x06, 0x77, 0x46, 0x43, 0xd9, 0x30, 0x2f, 0xa9, 0x49,
};
constexpr std::uint8_t kPassphraseChaining = 0x6b, kPassphraseKeyByte = 0xd3;
constexpr std::uint8_t kSaltChaining = 0x19, kSaltKeyByte = 0x8e;

std::string recovered(const std::uint8_t* record, std::size_t size, std::uint8_t chaining,
                      std::uint8_t key) {
    const auto plain = util::recoverHiddenString(record, size, chaining, key);
    return std::string(plain.begin(), plain.end());
}

// Decodes the salt setting and refuses text that is not purely pairs of hexadecimal digits: "0a1f"
// gives 2 bytes, while "0a1" and "0a 1f" throw. An empty text gives an empty salt.
std::string fromHex(const std::string& text) {
    std::istringstream in(text);
    Poco::HexBinaryDecoder decoder(in);
    std::string bytes;
    char c;
    while (decoder.get(c)) bytes += c;
    // A bad digit or a lone last digit stops the decoder before the end of its input, so eof()
    // stays false. The length test also catches white space, which the decoder skips: "0a 1f"
    // gives 2 bytes from 5 characters.
    if (!decoder.eof() || bytes.size() * 2 != text.size())
        throw Poco::InvalidArgumentException(std::string(LogCipher::kSaltKey) +
                                             " is not hexadecimal text");
    return bytes;
}

// The settings of the running application, or the built-in values without one.
LogCipher* makeInstance() {
    std::string passphrase = LogCipher::builtInPassphrase();
    std::string salt = LogCipher::builtInSalt();
    try {
        const auto& config = Poco::Util::Application::instance().config();
        passphrase = config.getString(LogCipher::kPassphraseKey, passphrase);
        // Passphrase and salt are replaced independently, so setting one keeps the built-in other.
        // An error in fromHex is not caught below: it leaves instance(), and the next call tries
        // again.
        if (config.has(LogCipher::kSaltKey)) salt = fromHex(config.getString(LogCipher::kSaltKey));
    } catch (const Poco::NullPointerException&) {
        // No application: a test or tool uses the cipher alone.
    }
    return new LogCipher(passphrase, salt);
}

}  // namespace

std::string LogCipher::builtInPassphrase() {
    return recovered(kPassphraseRecord, sizeof kPassphraseRecord, kPassphraseChaining,
                     kPassphraseKeyByte);
}

std::string LogCipher::builtInSalt() {
    return recovered(kSaltRecord, sizeof kSaltRecord, kSaltChaining, kSaltKeyByte);
}

LogCipher& LogCipher::instance() {
    // Never deleted, so log calls made during static destruction still find a working cipher.
    static LogCipher* cipher = makeInstance();  // released with the process
    return *cipher;
}

LogCipher::LogCipher(const std::string& passphrase, const std::string& salt)
    : m_cipher(Poco::Crypto::CipherFactory::defaultFactory().createCipher(
          Poco::Crypto::CipherKey(kCipherName, passphrase, salt, kIterations, kDigest))) {}

std::string LogCipher::encipherFramed(const std::string& text) {
    if (text.empty()) return {};
    std::lock_guard<std::mutex> guard(m_lock);
    // Base64 without line feeds keeps the field on one log line. A 5-byte text is padded to one
    // 16-byte block, which makes 24 Base64 characters and 40 with the markers.
    return kOpenMarker + m_cipher->encryptString(text, Poco::Crypto::Cipher::ENC_BASE64_NO_LF) +
           kCloseMarker;
}

}  // namespace sarnel::logger
