// Loadable libraries of one folder (dlopen / dlsym / dlclose).
#pragma once

#include <cstddef>
#include <vector>

#include "LightweightString.h"
#include "OS.h"
#include "Ptr.h"

// One library file. It is loaded on request and closed by unload or, at the latest, by the
// destructor, so that no handle is ever closed twice.
class DLL : public OSAllocated {
  public:
    explicit DLL(const WideString& fileName);
    DLL(const DLL&) = delete;
    DLL& operator=(const DLL&) = delete;
    virtual ~DLL();

    const WideString& getFileName() const { return m_fileName; }
    // whether the library is loaded afterwards
    virtual bool load();
    virtual void unload();
    bool valid() const { return m_handle != nullptr; }
    bool containsFunction(const char* name) const { return getFunction(name) != nullptr; }
    // the exported symbol's address, nullptr when not loaded or not exported
    void* getFunction(const char* name) const;

  private:
    WideString m_fileName;     // full path
    void* m_handle = nullptr;  // dlopen handle while loaded
};

// The libraries of a folder whose names match a pattern, in byte order of their names.
// Copies share the DLL objects; the last owner of a DLL closes it.
class DLLDirectory {
  public:
    // Lists the matching regular files of folder; pattern is a glob such as "*.cbd".
    // Nothing is loaded yet.
    void init(const WideString& folder, const WideString& pattern);
    // the library at index, nullptr past the last
    DLL* dll(size_t index) const;
    size_t size() const { return m_dlls.size(); }

  private:
    std::vector<Cb::Ptr<DLL>, StdAllocator<Cb::Ptr<DLL>>> m_dlls;
};

// The file name without folder and extension: "/a/b/drv.cbd" -> "drv".
WideString stripPathAndExt(const WideString& path);
