// Path separators.
#include <string>

#include "platform/Utf.h"
#include "vontrix/result_codes.h"
#include "vontrix/strings.h"

namespace {

// What a path needs appended for one kind of separator: nothing when it holds none, one
// separator, or two when its last one already follows another.
std::u16string separatorsFor(std::u16string_view path, char16_t separator) {
    const size_t last = path.rfind(separator);
    if (last == std::u16string_view::npos) return u"";
    const bool doubled = last > 0 && path[last - 1] == separator;
    return std::u16string(doubled ? 2 : 1, separator);
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_CheckPathSlash(char16_t* path, uint32_t capacity) {
    using vontrix::platform::u16Length;
    if (path == nullptr || capacity == 0) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    const size_t length = u16Length(path, capacity);
    if (length == capacity)
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;  // not terminated inside the buffer
    if (length == 0) return VONTRIX_RESULT_OK;
    const std::u16string_view text(path, length);
    if (text.back() == u'\\' || text.back() == u'/') return VONTRIX_RESULT_OK;
    const std::u16string added = separatorsFor(text, u'\\') + separatorsFor(text, u'/');
    if (length + added.size() + 1 > capacity) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    for (size_t i = 0; i < added.size(); ++i) path[length + i] = added[i];
    path[length + added.size()] = u'\0';
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
