// The project log: one time-stamped line per call, appended by any of the processes.
// Lines end with "\n" only (Linux text files).
#include <cstdarg>

#include "platform/LogFile.h"
#include "platform/Utf.h"
#include "strings/WideFormat.h"
#include "vontrix/strings.h"

namespace {

constexpr size_t kMaxMessageChars = 511;

}  // namespace

extern "C" VONTRIX_EXPORT void VontrixDebugOutput(const char16_t* log_file, const char16_t* format,
                                                  ...) {
    using namespace vontrix;
    if (log_file == nullptr || format == nullptr) return;
    try {
        va_list args;
        va_start(args, format);
        std::u16string message = strings::formatWide(format, args);
        va_end(args);
        if (message.size() > kMaxMessageChars) {
            size_t cut = kMaxMessageChars;
            if (message[cut - 1] >= 0xD800 && message[cut - 1] <= 0xDBFF)
                --cut;  // keep pairs whole
            message.resize(cut);
        }
        platform::appendLogLine(platform::utf16ToUtf8(log_file), platform::utf16ToUtf8(message));
    } catch (...) {
        // Logging never ends the caller.
    }
}
