// The one rule for texts that become project keys and so parts of file names.
#include <cstring>

#include "vontrix/project.h"

extern "C" VONTRIX_EXPORT int32_t Vontrix_IsValidProjectKey(const char* name) {
    if (!name) return 0;
    size_t n = strnlen(name, 41);
    if (n == 0 || n > 40) return 0;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '{' || c == '}';
        if (!ok) return 0;
        if (c == '.' && i + 1 < n && name[i + 1] == '.') return 0;
    }
    // "." alone names the folder it would lie in.
    return n == 1 && name[0] == '.' ? 0 : 1;
}
