#include "core/SecretMask.h"

#include <Poco/JSON/Array.h>
#include <Poco/String.h>

#include <cctype>
#include <regex>

namespace sarnel::core {

namespace {

const char* const kSecretKeys[] = {"password",        "dst_password", "extra_creds",
                                   "dst_extra_creds", "username",     "dst_username"};

bool isSecretKey(const std::string& key) {
    for (const char* secret : kSecretKeys)
        if (key == secret) return true;
    return false;
}

void maskArray(Poco::JSON::Array::Ptr array);

// Words in an option's name that say its value is a secret.
const char* const kSecretOptionWords[] = {
    "password", "passwd",  "passphrase", "pwd",        "secret",     "token",      "apikey",
    "api-key",  "api_key", "access-key", "access_key", "credential", "private-key"};

bool secretOptionName(const std::string& name) {
    if (name.size() < 2 || name[0] != '-') return false;
    if (name == "-p") return true;  // the short password option of many tools
    const std::string lower = Poco::toLower(name);
    for (const char* word : kSecretOptionWords)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// "--password=X" and "-p=X": the option and the masked value; empty when the argument is no
// such option.
std::string maskedAssignment(const std::string& argument) {
    const auto equals = argument.find('=');
    if (equals == std::string::npos || !secretOptionName(argument.substr(0, equals))) return {};
    return argument.substr(0, equals + 1) + kMaskedSecret;
}

// A secret option whose value is the next word ("--password X", not "--password=X").
bool takesNextAsSecret(const std::string& word) {
    return word.find('=') == std::string::npos && secretOptionName(word);
}

// One argument alone: its address secrets and an assigned secret value.
std::string maskArgument(const std::string& argument) {
    if (!argument.empty() && argument[0] == '-') {
        std::string masked = maskedAssignment(argument);
        if (!masked.empty()) return masked;
    }
    if (argument.find("://") == std::string::npos && argument.find('?') == std::string::npos)
        return argument;
    return maskUrlSecrets(argument);
}

bool allTexts(const Poco::JSON::Array::Ptr& array) {
    for (unsigned i = 0; i < array->size(); ++i)
        if (!array->get(i).isString()) return false;
    return true;
}

Poco::Dynamic::Var maskValue(const Poco::Dynamic::Var& value, bool& changed) {
    changed = false;
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        maskSecrets(value.extract<Poco::JSON::Object::Ptr>());
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        maskArray(value.extract<Poco::JSON::Array::Ptr>());
    } else if (value.isString()) {
        std::string text = value.extract<std::string>();
        std::string masked = maskSecretText(text);
        if (masked != text) {
            changed = true;
            return masked;
        }
    }
    return value;
}

void maskArray(Poco::JSON::Array::Ptr array) {
    if (!array) return;
    if (array->size() > 0 && allTexts(array)) {
        std::vector<std::string> arguments;
        for (unsigned i = 0; i < array->size(); ++i)
            arguments.push_back(array->get(i).extract<std::string>());
        const auto masked = maskCommandLine(arguments);
        for (unsigned i = 0; i < array->size(); ++i)
            if (masked[i] != arguments[i]) array->set(i, masked[i]);
        return;
    }
    for (unsigned i = 0; i < array->size(); ++i) {
        bool changed = false;
        auto masked = maskValue(array->get(i), changed);
        if (changed) array->set(i, masked);
    }
}

}  // namespace

std::string maskUrlSecrets(const std::string& text) {
    // scheme://user:password@host  and  ?X-Amz-Signature=...&token=...
    static const std::regex userInfo(R"(([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\s]*:)[^/?#@\s]*@)");
    static const std::regex query(
        R"(([?&][^=&#\s]*(signature|token|credential|password|passwd|secret|sig|key)[^=&#\s]*=)[^&#\s]*)",
        std::regex::icase);
    std::string out = std::regex_replace(text, userInfo, std::string("$1") + kMaskedSecret + "@");
    return std::regex_replace(out, query, std::string("$1") + kMaskedSecret);
}

std::string maskSecretText(const std::string& text) {
    // Cheap test first: most log lines hold neither an address nor an option.
    if (text.find("://") == std::string::npos && text.find('?') == std::string::npos &&
        text.find('-') == std::string::npos)
        return text;
    // Words end at white space and at a quote that is not escaped, so that a value in a
    // printed JSON document ends where its string does.
    auto separator = [&](std::size_t at) {
        return std::isspace(static_cast<unsigned char>(text[at])) ||
               (text[at] == '"' && (at == 0 || text[at - 1] != '\\'));
    };
    // JSON punctuation between an option and its value ("--password","X") is no value.
    auto punctuation = [](const std::string& word) {
        return word.find_first_not_of(",:[]{}") == std::string::npos;
    };
    std::string out;
    out.reserve(text.size());
    bool maskNext = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (separator(i)) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !separator(end)) ++end;
        const std::string word = text.substr(i, end - i);
        if (maskNext && !punctuation(word)) {
            out += kMaskedSecret;
            maskNext = false;
        } else if (maskNext) {
            out += word;
        } else {
            maskNext = takesNextAsSecret(word);
            out += maskArgument(word);
        }
        i = end;
    }
    return out;
}

std::vector<std::string> maskCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    out.reserve(arguments.size());
    bool maskNext = false;
    for (const auto& argument : arguments) {
        if (maskNext) {
            out.emplace_back(kMaskedSecret);
            maskNext = false;
            continue;
        }
        maskNext = takesNextAsSecret(argument);
        // An argument with spaces may be a whole command line of its own ("sh -c '...'").
        out.push_back(argument.find(' ') != std::string::npos ? maskSecretText(argument)
                                                              : maskArgument(argument));
    }
    return out;
}

void maskSecrets(Poco::JSON::Object::Ptr object) {
    if (!object) return;
    std::vector<std::string> names;
    object->getNames(names);
    for (const auto& name : names) {
        if (isSecretKey(name)) {
            object->set(name, std::string(kMaskedSecret));
            continue;
        }
        bool changed = false;
        auto masked = maskValue(object->get(name), changed);
        if (changed) object->set(name, masked);
    }
}

}  // namespace sarnel::core
