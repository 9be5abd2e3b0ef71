#include "LogDecipher.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace pt {

namespace {

const std::string kOpen = "[[vxenc64:";
const std::string kClose = ":cne]]";

std::vector<unsigned char> fromBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) throw std::runtime_error("bad Base64 length");
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("bad Base64");
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return bytes;
}

}  // namespace

std::string decipherField(const std::string& field, const std::string& passphrase,
                          const std::string& salt) {
    if (field.size() < kOpen.size() + kClose.size() || field.compare(0, kOpen.size(), kOpen) != 0 ||
        field.compare(field.size() - kClose.size(), kClose.size(), kClose) != 0)
        throw std::runtime_error("not an enciphered field: " + field);
    const auto cipherText =
        fromBase64(field.substr(kOpen.size(), field.size() - kOpen.size() - kClose.size()));

    // The salt is folded into the 8 bytes that EVP_BytesToKey takes.
    unsigned char folded[8] = {};
    if (!salt.empty()) {
        for (std::size_t i = 0; i < 8; ++i)
            folded[i] = static_cast<unsigned char>(salt[i % salt.size()]);
        for (std::size_t i = 8; i < salt.size(); ++i)
            folded[i % 8] ^= static_cast<unsigned char>(salt[i]);
    }
    unsigned char key[EVP_MAX_KEY_LENGTH], iv[EVP_MAX_IV_LENGTH];
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha512(), salt.empty() ? nullptr : folded,
                       reinterpret_cast<const unsigned char*>(passphrase.data()),
                       static_cast<int>(passphrase.size()), 2000, key, iv) <= 0)
        throw std::runtime_error("EVP_BytesToKey failed");

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    std::vector<unsigned char> plain(cipherText.size() + 32);
    int n = 0, last = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, cipherText.data(),
                          static_cast<int>(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &last) != 1)
        throw std::runtime_error("does not decrypt: " + field);
    return std::string(plain.begin(), plain.begin() + n + last);
}

std::string decipherAll(const std::string& text, const std::string& passphrase,
                        const std::string& salt) {
    std::string out;
    for (std::size_t at = 0; (at = text.find(kOpen, at)) != std::string::npos;) {
        const auto end = text.find(kClose, at);
        if (end == std::string::npos) break;
        out += decipherField(text.substr(at, end + kClose.size() - at), passphrase, salt) + "\n";
        at = end + kClose.size();
    }
    return out;
}

}  // namespace pt
