// Vontrix_Init_DLL: the installation folder, the library's own name and folder, and the test
// start of the worker program that decides whether the table offers slots.
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/Utf.h"
#include "table/SharedTable.h"
#include "vontrix/strings.h"
#include "vontrix/table.h"

namespace {

constexpr char16_t kLibraryName[] = u"libVontrixAPI.so";
constexpr char kWorkerProgram[] = "VontrixConsole";

// Folder of the file this code was loaded from, with a trailing '/'.
std::u16string libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Vontrix_Init_DLL), &info) == 0 || info.dli_fname == nullptr)
        return u"";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    return vontrix::platform::utf8ToUtf16(path);
}

bool fileExists(const std::u16string& path) {
    struct stat st {};
    return stat(vontrix::platform::utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" VONTRIX_EXPORT int32_t Vontrix_Init_DLL(char16_t* install_dir) {
    using namespace vontrix;
    VontrixSharedHeader* h = table::header();
    if (h == nullptr) return VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS;

    std::u16string folder;
    if (install_dir != nullptr)
        folder.assign(install_dir, platform::u16Length(install_dir, VONTRIX_INSTALL_DIR_CHARS - 1));
    if (folder.empty()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) folder = platform::utf8ToUtf16(cwd);
    }
    char16_t dir[VONTRIX_INSTALL_DIR_CHARS] = {};
    platform::u16Copy(dir, VONTRIX_INSTALL_DIR_CHARS, folder);
    Vontrix_CheckPathSlash(dir, VONTRIX_INSTALL_DIR_CHARS);
    platform::u16Copy(h->install_dir, VONTRIX_INSTALL_DIR_CHARS, dir);

    const std::u16string libDir = libraryFolder();
    Vontrix_SetDllPathName(libDir.c_str(), kLibraryName);
    if (!fileExists(libDir + kLibraryName)) return VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY;

    // The worker, given no key, ends at once; it is reaped by this process's next process call.
    const std::string worker = platform::utf16ToUtf8(dir) + kWorkerProgram;
    const platform::SpawnResult started = platform::spawnProcess(worker, {}, nullptr);
    h->num_of_slots = started == platform::SpawnResult::Started ? VONTRIX_MAX_PROJECTS : 0;

    if (install_dir != nullptr) platform::u16Copy(install_dir, VONTRIX_INSTALL_DIR_CHARS, dir);
    platform::u16Copy(h->install_dir_copy, VONTRIX_INSTALL_DIR_CHARS, dir);
    switch (started) {
        case platform::SpawnResult::Started:
            return VONTRIX_RESULT_OK;
        case platform::SpawnResult::NotFound:
            return VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY;
        default:
            return VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS;
    }
}
