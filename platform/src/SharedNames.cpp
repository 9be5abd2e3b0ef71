/*
 * Builds the system-wide name of a shared object from a fixed prefix, an optional namespace from
 * the environment and the caller's base name. Processes must run with the same namespace to meet
 * at the same object.
 */
#include "platform/SharedNames.h"

#include <cstdlib>

namespace vontrix::platform {

std::string sharedObjectName(std::string_view base) {
    std::string name = "/vontrix.";
    if (const char* ns = std::getenv("VONTRIX_SHM_NAMESPACE"); ns != nullptr && *ns != '\0') {
        // Keep the name one path component of a sane length.
        for (size_t i = 0; ns[i] != '\0' && i < 160; ++i) {
            // A namespace of a/b yields /vontrix.a_b. before the base; a slash left in would split
            // the name.
            const char c = ns[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
            name += plain ? c : '_';
        }
        name += '.';
    }
    name += base;
    return name;
}

}  // namespace vontrix::platform
