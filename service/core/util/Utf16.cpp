#include "core/util/Utf16.h"

#include "platform/Utf.h"

namespace sarnel::util {

// The platform's converter, as in the library and the worker: a text names the same file in
// all three (a lone surrogate becomes U+FFFD everywhere).
std::u16string toUtf16(const std::string& utf8) { return vontrix::platform::utf8ToUtf16(utf8); }

std::string toUtf8(const std::u16string& utf16) { return vontrix::platform::utf16ToUtf8(utf16); }

}  // namespace sarnel::util
