// The cipher of log lines that must not stand readable in the log file: AES-256-CBC with key
// and IV derived from a passphrase and a salt. It hides log text from casual reading; anyone
// with the program (or its settings) can read the lines, so it protects no secret.
#pragma once

#include <Poco/Crypto/Cipher.h>

#include <mutex>
#include <string>

namespace sarnel::logger {

class LogCipher {
  public:
    // Markers around an enciphered field.
    static constexpr const char* kOpenMarker = "[[vxenc64:";  // 10 characters
    static constexpr const char* kCloseMarker = ":cne]]";     // 6 characters
    static constexpr const char* kCipherName = "aes-256-cbc";
    static constexpr const char* kDigest = "SHA512";
    static constexpr int kIterations = 2000;
    // Settings that replace the built-in passphrase and salt (hexadecimal text).
    static constexpr const char* kPassphraseKey = "LogCipherPassphrase";
    static constexpr const char* kSaltKey = "LogCipherSalt";

    // The process-wide cipher, with the settings of the running application when there is one.
    static LogCipher& instance();

    LogCipher(const std::string& passphrase, const std::string& salt);
    // An empty text stays empty; any other becomes marker, Base64 ciphertext, marker.
    std::string encipherFramed(const std::string& text);

    // The built-in passphrase and salt (stored scrambled in the program).
    static std::string builtInPassphrase();
    static std::string builtInSalt();

  private:
    std::mutex m_lock;  // encryption keeps per-call state inside the cipher
    Poco::Crypto::Cipher::Ptr m_cipher;
};

}  // namespace sarnel::logger
