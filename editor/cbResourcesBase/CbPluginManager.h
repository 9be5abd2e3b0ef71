// Loads the plug-in libraries of one folder, keeps those of one category made for this build,
// names the libraries it could not use, and unloads them all at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "CbPluginBase.h"
#include "DLL.h"
#include "LightweightString.h"
#include "OS.h"
#include "Ptr.h"
#include "TaskLog.h"

class CbPluginManager : public OSAllocated {
  public:
    // says whether to load the library of that name (file name without folder and extension)
    using Filter = std::function<bool(const WideString&)>;
    using Loaded = std::pair<CbPluginEntryPoint, CbPluginBase*>;
    using LoadedList = std::vector<Loaded, StdAllocator<Loaded>>;
    using FailedList = std::vector<WideString, StdAllocator<WideString>>;

    CbPluginManager();
    // Copies share the loaded libraries: they are unloaded once, when the last copy frees them.
    CbPluginManager(const CbPluginManager& other);
    CbPluginManager& operator=(const CbPluginManager& other);
    ~CbPluginManager();

    uint32_t numPlugins() const;
    // the name of the loaded plug-in at index, "" past the end
    NarrowString pluginName(uint32_t index) const;
    // the loaded plug-in at index, nullptr past the end
    CbPluginBase* plugin(uint32_t index) const;
    // libraries that could not be loaded or were made for another build
    const FailedList& failedPlugins() const { return m_failed; }

  protected:
    // Loads the libraries "folder/*.extension" of the category (see the .cpp for the steps).
    // Calling it again appends to both lists. The task log hears a progress line per library.
    void init(const WideString& folder, const WideString& extension, PluginCategory category,
              const Filter& filter, Cb::Ptr<iTaskLog> taskLog);
    // Gives up this manager's share of the libraries; the last one runs every plug-in's
    // pre-unload hook and unloads every library.
    void freeAll();

  private:
    friend class CbDeviceDriverManager;
    struct Libraries;

    void visit(DLL& dll, const WideString& name, PluginCategory category);

    WideString m_folder;             // folder searched last
    WideString m_extension;          // without the dot
    Cb::Ptr<Libraries> m_libraries;  // shared by copies
    FailedList m_failed;
};

// Walks the components of the loaded plug-ins, from a start plug-in; over all later plug-ins
// too when all is set. Plug-ins without components are passed over.
class CbPluginManagerIter {
  public:
    CbPluginManagerIter(const CbPluginManager& manager, bool all, int32_t start);

    // back to the start plug-in's first component
    CbPluginManagerIter& reset();
    // the current component, nullptr at the end
    CbComponentBase* operator*() const;
    CbPluginManagerIter& operator++();

  private:
    void init(const CbPluginManager& manager, bool all, int32_t start);
    // first plug-in from index on that has components (numPlugins when none)
    uint32_t withComponents(uint32_t index) const;

    const CbPluginManager* m_manager;
    uint32_t m_plugin = 0;     // current plug-in index
    uint32_t m_component = 0;  // current component index within it
    int32_t m_start = 0;
    bool m_all = false;
};
