// Hides secrets before a request reaches the log: credential keys, the secret parts of
// addresses (a password in the user part, signatures and tokens in the query) and the values
// of secret command-line options ("--password X", "--api-key=X", "-p X") become "******".
#pragma once

#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

namespace sarnel::core {

inline constexpr const char* kMaskedSecret = "******";

// The text with every address secret replaced.
std::string maskUrlSecrets(const std::string& text);
// The text with every address secret and every secret option value replaced (options are
// separated by white space).
std::string maskSecretText(const std::string& text);
// A command line, argument by argument: a secret option's value is masked also when it is
// the next argument.
std::vector<std::string> maskCommandLine(const std::vector<std::string>& arguments);
// Masks in place: the credential keys at any depth, address secrets in every text value, and
// secret option values in every array of texts (a command line).
void maskSecrets(Poco::JSON::Object::Ptr object);

}  // namespace sarnel::core
