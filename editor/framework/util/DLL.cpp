/*
 * Opens shared libraries by file name and lists those in a folder; init gathers the matching
 * paths, but a library is opened only when load is called on its DLL.
 */
#include "DLL.h"

#include <algorithm>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>

#include "Utf8.h"

DLL::DLL(const WideString& fileName) : m_fileName(fileName) {}

DLL::~DLL() { unload(); }

bool DLL::load() {
    // An open handle is reused, so repeated loads need one unload. RTLD_NOW makes unresolved
    // functions fail here, not at a later call.
    if (!m_handle) m_handle = dlopen(toUTF8(m_fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void DLL::unload() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}

void* DLL::getFunction(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

void DLLDirectory::init(const WideString& folder, const WideString& pattern) {
    m_dlls.clear();
    std::string glob(toUTF8(pattern).view());
    const NarrowString folderText = toUTF8(folder);
    // The slash matters: dlopen searches the library folders for a name without one.
    std::string dir = folderText.empty() ? std::string("./") : std::string(folderText.view());
    if (dir.back() != '/') dir.push_back('/');
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            // FNM_PERIOD keeps a leading * from matching names that start with a dot.
            if (fnmatch(glob.c_str(), entry->d_name, FNM_PERIOD) != 0) continue;
            std::string path = dir;
            path.append(entry->d_name);
            struct stat st;
            if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the indexes repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& path : names)
        m_dlls.emplace_back(new DLL(fromUTF8(NarrowString(std::string_view(path)))));
}

DLL* DLLDirectory::dll(size_t index) const {
    return index < m_dlls.size() ? m_dlls[index].get() : nullptr;
}

WideString stripPathAndExt(const WideString& path) {
    std::wstring_view name = path.view();
    if (size_t slash = name.find_last_of(L"/\\"); slash != std::wstring_view::npos)
        name.remove_prefix(slash + 1);
    // Cuts the last extension only: /x/liba.so.1 gives liba.so. A dot in first place is kept, so
    // .conf stays whole.
    if (size_t dot = name.rfind(L'.'); dot != std::wstring_view::npos && dot > 0)
        name = name.substr(0, dot);
    return WideString(name);
}
