/*
 * Keeps one process-wide manager of driver plug-ins. The first init creates it, loads the
 * libraries through m_plugins and then registers the shut-down that deletes it. The static queries
 * read the same pointer and fall back to empty answers while it is null.
 */
#include "CbDeviceDriverManager.h"

#include "Utf8.h"

CbDeviceDriverManager* CbDeviceDriverManager::theDeviceDriverManager_ = nullptr;

void CbDeviceDriverManager::init(const WideString& folder, const CbPluginManager::Filter& filter,
                                 Cb::Ptr<iTaskLog> taskLog) {
    if (theDeviceDriverManager_) return;
    theDeviceDriverManager_ = new CbDeviceDriverManager;
    // The static pointer is set before loading starts, so plug-in code that runs during the load
    // already finds the manager, with the drivers accepted so far.
    theDeviceDriverManager_->initInternal(folder, filter, std::move(taskLog));
    Shutdown::addCallback(&CbDeviceDriverManager::shutdown, 500);
}

void CbDeviceDriverManager::init(const WideString& folder, Cb::Ptr<iTaskLog> taskLog) {
    init(
        folder, [](const WideString&) { return true; }, std::move(taskLog));
}

void CbDeviceDriverManager::initInternal(const WideString& folder,
                                         const CbPluginManager::Filter& filter,
                                         Cb::Ptr<iTaskLog> taskLog) {
    m_plugins.init(folder, L"cbd", eDeviceDriverPlugin, filter, taskLog);
    // A second pass, after init has gone through the folder, so a plug-in's hook runs when the
    // other accepted plug-ins are loaded too. plugin(i) returns nullptr past the end, which stops
    // the loop.
    for (uint32_t i = 0; CbPluginBase* plugin = m_plugins.plugin(i); ++i) {
        if (taskLog)
            taskLog->message(WideString(L"Initialising plugin : ") + fromUTF8(plugin->name()), 0);
        plugin->postEnumerationInitialization();
    }
}

bool CbDeviceDriverManager::isAvailable(const NarrowString& name) {
    for (uint32_t i = 0; i < numDrivers(); ++i)
        if (driverName(i) == name) return true;
    return false;
}

NarrowString CbDeviceDriverManager::driverName(uint32_t index) {
    return theDeviceDriverManager_ ? theDeviceDriverManager_->m_plugins.pluginName(index)
                                   : NarrowString();
}

uint32_t CbDeviceDriverManager::numDrivers() {
    return theDeviceDriverManager_ ? theDeviceDriverManager_->m_plugins.numPlugins() : 0;
}

CbPluginManager::FailedList CbDeviceDriverManager::getFailedPlugins() {
    return theDeviceDriverManager_ ? theDeviceDriverManager_->m_plugins.failedPlugins()
                                   : CbPluginManager::FailedList();
}

void CbDeviceDriverManager::shutdown(Shutdown::eExitType) {
    // The pointer is cleared before the delete, so pre-unload hooks that ask for the manager see
    // none and get the empty answers instead of a half-destroyed object.
    CbDeviceDriverManager* manager = theDeviceDriverManager_;
    theDeviceDriverManager_ = nullptr;
    delete manager;
}
