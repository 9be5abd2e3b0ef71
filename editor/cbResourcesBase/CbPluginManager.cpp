/*
 * Loads a folder's libraries and keeps the plug-ins that fit the category and build. init lists
 * the folder and hands the libraries to visit in a rotated order; visit loads one, calls its entry
 * point and hook, and either appends the plug-in to the shared Libraries or unloads it again.
 * Manager copies share Libraries, whose destructor does the final unloading, but each copy has its
 * own failed list.
 */
#include "CbPluginManager.h"

#include <random>

#include "Clock.h"
#include "ComInitialisor.h"
#include "Log.h"
#include "Shutdown.h"
#include "Utf8.h"
#include "CbResourcesBaseVersion.h"

// The libraries of every init of a manager and its copies, and the plug-ins accepted.
struct CbPluginManager::Libraries : OSAllocated {
    std::vector<DLLDirectory, StdAllocator<DLLDirectory>> directories;  // one per init
    LoadedList loaded;                                                  // in loading order

    ~Libraries() {
        // The hooks run in a loop of their own before the first unload, because the plug-in
        // objects and their code belong to the libraries; a hook can still reach the other
        // plug-ins.
        for (const Loaded& entry : loaded) entry.second->preUnloadDeinitialization();
        for (const DLLDirectory& directory : directories) {
            for (size_t i = 0; DLL* dll = directory.dll(i); ++i) {
                if (!dll->valid()) continue;
                NarrowString name = toUTF8(WideString(L"Unloading plugin : ") +
                                           stripPathAndExt(dll->getFileName()));
                Log("------ %s ------\n", name.c_str());
                dll->unload();
            }
        }
    }
};

CbPluginManager::CbPluginManager() = default;
CbPluginManager::CbPluginManager(const CbPluginManager& other) = default;
CbPluginManager& CbPluginManager::operator=(const CbPluginManager& other) = default;
CbPluginManager::~CbPluginManager() { freeAll(); }

void CbPluginManager::freeAll() { m_libraries.reset(); }

uint32_t CbPluginManager::numPlugins() const {
    return m_libraries ? static_cast<uint32_t>(m_libraries->loaded.size()) : 0;
}

CbPluginBase* CbPluginManager::plugin(uint32_t index) const {
    return index < numPlugins() ? m_libraries->loaded[index].second : nullptr;
}

NarrowString CbPluginManager::pluginName(uint32_t index) const {
    CbPluginBase* p = plugin(index);
    return p ? p->name() : NarrowString();
}

void CbPluginManager::init(const WideString& folder, const WideString& extension,
                           PluginCategory category, const Filter& filter,
                           Cb::Ptr<iTaskLog> taskLog) {
    // A repeated init keeps the existing Libraries, so earlier plug-ins stay loaded, and copies
    // that share it see the new ones as well.
    if (!m_libraries) m_libraries = Cb::Ptr<Libraries>(new Libraries);
    if (!m_libraries) return;
    m_folder = folder;
    m_extension = extension;
    DLLDirectory& directory = m_libraries->directories.emplace_back();
    directory.init(folder, WideString(L"*.") + extension);

    // a generator of our own, so that nobody else's use of rand() moves the rotation
    std::minstd_rand0 random(static_cast<uint32_t>(static_cast<uint64_t>(msecsNow())));
    // At most 2147483646, and held in 64 bits so that start + k cannot wrap. The seed comes from
    // the clock, so a pinned clock repeats the same order.
    const uint64_t start = random();
    const size_t count = directory.size();

    // every library once, as a rotation from a random position
    for (size_t k = 0; directory.dll(k); ++k) {
        // Tested before each library, so a shut-down stops the loading between two libraries;
        // plug-ins already accepted stay loaded.
        if (Shutdown::isExiting()) break;
        // The loop condition only bounds k; the library visited is the rotated one. Example: with
        // 5 libraries and start 13, k = 0..4 visits 3, 4, 0, 1, 2.
        DLL& dll = *directory.dll((start + k) % count);
        WideString name = stripPathAndExt(dll.getFileName());
        // A library the filter refuses is neither loaded nor listed as failed.
        if (!filter(name)) continue;

        WideString loading = WideString(L"Loading plugin : ") + name;
        Log("------ %s ------\n", toUTF8(loading).c_str());
        // The fraction counts refused libraries too and stays below 1: for 4 libraries the values
        // are 0, 0.25, 0.5 and 0.75.
        if (taskLog) taskLog->progress(static_cast<float>(k) / static_cast<float>(count), loading);
        visit(dll, name, category);
        Cb::ComInitialisor::create(1);
    }
}

void CbPluginManager::visit(DLL& dll, const WideString& name, PluginCategory category) {
    bool loaded = dll.load();
    auto entry = loaded ? reinterpret_cast<CbPluginEntryPoint>(dll.getFunction("cbPluginInstance"))
                        : nullptr;
    if (!entry) {
        Log(loaded ? "Unable to find entry-point\n" : "Unable to find load\n");
        m_failed.push_back(name);
        dll.unload();
        Log("Skipped\n");
        return;
    }

    CbPluginBase* plugin = nullptr;
    // The entry point is called twice. The first call only fetches the object so that its
    // post-load hook can run; the second call's answer, given after the hook, decides whether the
    // library is ready.
    entry(&plugin);
    if (plugin) plugin->postLoadInitialization();
    bool ready = entry(&plugin);
    // A library that is not ready, gives no object or has another category is dropped without an
    // entry in m_failed.
    if (!ready || !plugin || plugin->category() != category) {
        // The hook must come before the unload, since the plug-in's code goes away with the
        // library.
        if (plugin) plugin->preUnloadDeinitialization();
        dll.unload();
        Log("Skipped\n");
        return;
    }

    // The whole string must match: "17.1.0.150338" would be refused by build "17.1.0.150337".
    if (plugin->buildVersion() == NarrowString(kCbBuildVersion)) {
        Log("Success\n");
        m_libraries->loaded.emplace_back(entry, plugin);
        return;
    }
    // Logged before the unload because the text is read from the plug-in object.
    Log("Version mismatch for %s - expected %s, got %s\n", toUTF8(name).c_str(), kCbBuildVersion,
        plugin->buildVersion().c_str());
    m_failed.push_back(name);
    plugin->preUnloadDeinitialization();
    dll.unload();
    Log("Skipped\n");
}
