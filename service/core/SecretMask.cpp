#include "core/SecretMask.h"

#include <Poco/JSON/Array.h>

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

Poco::Dynamic::Var maskValue(const Poco::Dynamic::Var& value, bool& changed) {
    changed = false;
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        maskSecrets(value.extract<Poco::JSON::Object::Ptr>());
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        maskArray(value.extract<Poco::JSON::Array::Ptr>());
    } else if (value.isString()) {
        std::string text = value.extract<std::string>();
        std::string masked = maskUrlSecrets(text);
        if (masked != text) {
            changed = true;
            return masked;
        }
    }
    return value;
}

void maskArray(Poco::JSON::Array::Ptr array) {
    if (!array) return;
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
