/*
 * Answers a query by scanning the file from the top until a line's key equals the wanted one, so
 * the first of two equal keys wins.
 */
#include "Config.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string_view trim(std::string_view text) {
    const char* space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    // substr would throw on npos, so blank text ends here.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

NarrowString RegistryConfig::getValue(const NarrowString& key, const NarrowString& defaultValue,
                                      const NarrowString& section) const {
    const char* path = std::getenv("CB_CONFIG_FILE");
    if (!path || !*path) return defaultValue;
    std::string wanted(section.view());
    if (!wanted.empty()) wanted += '.';
    wanted += key.view();
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::string_view text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        // Split at the first '=', so a value may contain more of them: a=b=c gives b=c.
        size_t equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != wanted) continue;
        // A key with nothing after the '=' yields an empty string, not the default.
        return NarrowString(trim(text.substr(equals + 1)));
    }
    return defaultValue;
}

RegistryConfig& GlobalConfig() {
    static RegistryConfig config;
    return config;
}
