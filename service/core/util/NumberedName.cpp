/*
 * Joins a name and a number with an underscore: "news" and 0 give "news_0".
 */
#include "core/util/NumberedName.h"

namespace sarnel::util {

std::string numberedName(const std::string& name, bool keep, long long number) {
    if (name.empty()) return {};
    if (keep || number < 0) return name;
    return name + "_" + std::to_string(number);
}

}  // namespace sarnel::util
