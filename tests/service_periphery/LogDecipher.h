// Reads an enciphered log field back with OpenSSL's EVP functions alone: the key and IV come
// from EVP_BytesToKey over the passphrase and the salt folded to 8 bytes.
#pragma once

#include <string>

namespace pt {

// The plain text of "<open marker><Base64><close marker>"; throws std::runtime_error when
// the field is not framed or does not decrypt.
std::string decipherField(const std::string& field, const std::string& passphrase,
                          const std::string& salt);

// Every enciphered field found in a text, deciphered, in order.
std::string decipherAll(const std::string& text, const std::string& passphrase,
                        const std::string& salt);

}  // namespace pt
