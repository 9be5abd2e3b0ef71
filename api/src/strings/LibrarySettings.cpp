// The library's own file name and folder, the debug mode and the global lock's wait, kept in
// the shared header for every process.
#include <string>
#include <sys/stat.h>

#include "platform/Utf.h"
#include "table/SharedTable.h"
#include "vontrix/strings.h"

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_GetDllName(char16_t* buffer, int32_t name_only) {
    using namespace vontrix::platform;
    // The caller passes no size, so its buffer must have room for this many characters, even when
    // only the name is asked for.
    constexpr size_t kBufferChars = VONTRIX_INSTALL_DIR_CHARS + VONTRIX_DLL_NAME_CHARS;
    if (buffer == nullptr) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    const VontrixSharedHeader* h = vontrix::table::header();
    std::u16string text;
    if (h != nullptr) {
        // Each length stops one short of its field, so folder and name together always leave room
        // for the terminator.
        const std::u16string_view name(h->dll_name,
                                       u16Length(h->dll_name, VONTRIX_DLL_NAME_CHARS - 1));
        const std::u16string_view dir(h->dll_dir,
                                      u16Length(h->dll_dir, VONTRIX_INSTALL_DIR_CHARS - 1));
        // The two parts are joined as they are: the stored folder must bring its own trailing
        // separator. Without a header the text stays empty and the call still succeeds.
        if (name_only == 0) text = dir;
        text += name;
    }
    u16Copy(buffer, kBufferChars, text);
    return VONTRIX_RESULT_OK;
}

// A result of 0 does not mean that nothing was stored. With a null name the folder is already
// replaced and the former name stays.
VONTRIX_EXPORT int32_t Vontrix_SetDllPathName(const char16_t* folder, const char16_t* name) {
    using namespace vontrix::platform;
    VontrixSharedHeader* h = vontrix::table::header();
    if (folder == nullptr || h == nullptr) return 0;
    u16Copy(h->dll_dir, VONTRIX_INSTALL_DIR_CHARS,
            std::u16string_view(folder, u16Length(folder, VONTRIX_INSTALL_DIR_CHARS)));
    if (name == nullptr) return 0;
    u16Copy(h->dll_name, VONTRIX_DLL_NAME_CHARS,
            std::u16string_view(name, u16Length(name, VONTRIX_DLL_NAME_CHARS)));
    std::u16string whole(folder, u16Length(folder, VONTRIX_INSTALL_DIR_CHARS));
    whole += std::u16string_view(name, u16Length(name, VONTRIX_DLL_NAME_CHARS));
    struct stat st {};
    // Returns 1 only when folder and name, joined without a separator, lead to an existing regular
    // file; a directory gives 0.
    return stat(utf16ToUtf8(whole).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

VONTRIX_EXPORT int32_t Vontrix_GetDebMode(void) {
    const VontrixSharedHeader* h = vontrix::table::header();
    // The stored flag has the opposite sense: 0 there gives 1 here. Without a header the mode is
    // off.
    return h != nullptr && h->hide_console == 0 ? 1 : 0;
}

VONTRIX_EXPORT int32_t Vontrix_SetWaitingTimoutInterval(uint32_t wait_ms) {
    // Without a header the value is dropped, and the caller still gets OK.
    if (VontrixSharedHeader* h = vontrix::table::header()) h->lock_wait_ms = wait_ms;
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
