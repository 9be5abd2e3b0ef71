// Hides secrets before a request reaches the log: credential keys and the secret parts of
// addresses (a password in the user part, signatures and tokens in the query) become "******".
#pragma once

#include <Poco/JSON/Object.h>

#include <string>

namespace sarnel::core {

inline constexpr const char* kMaskedSecret = "******";

// The text with every address secret replaced.
std::string maskUrlSecrets(const std::string& text);
// Masks in place: the credential keys at any depth, and address secrets in every text value.
void maskSecrets(Poco::JSON::Object::Ptr object);

}  // namespace sarnel::core
