// The process's device drivers: plug-ins of category 1 in ".cbd" libraries of one folder,
// loaded once, and the resources they offer, found by type.
#pragma once

#include <cstdint>

#include "CbPluginManager.h"
#include "CbResourceTypeBase.h"
#include "Shutdown.h"

class CbDeviceDriverManager : public OSAllocated {
  public:
    // the process's manager; nullptr before init and after shut-down
    static CbDeviceDriverManager* theDeviceDriverManager_;
    static CbDeviceDriverManager* theDeviceDriverManager() { return theDeviceDriverManager_; }

    // The first call loads the drivers of folder that filter accepts and registers the
    // shut-down that unloads them; later calls change nothing and tell the task log nothing.
    static void init(const WideString& folder, const CbPluginManager::Filter& filter,
                     Cb::Ptr<iTaskLog> taskLog);
    static void init(const WideString& folder, Cb::Ptr<iTaskLog> taskLog);

    // Queries answer false, "", 0 or an empty list when there is no manager.
    // whether a loaded driver carries the name (byte-wise)
    static bool isAvailable(const NarrowString& name);
    static NarrowString driverName(uint32_t index);
    static uint32_t numDrivers();
    // libraries that could not be loaded or were made for another build
    static CbPluginManager::FailedList getFailedPlugins();

    CbDeviceDriverManager() = default;
    CbDeviceDriverManager(const CbDeviceDriverManager& other) = default;
    CbDeviceDriverManager(CbDeviceDriverManager&& other) = default;
    CbDeviceDriverManager& operator=(const CbDeviceDriverManager& other) = default;
    CbDeviceDriverManager& operator=(CbDeviceDriverManager&& other) = default;
    ~CbDeviceDriverManager() = default;

    const CbPluginManager& plugins() const { return m_plugins; }

  private:
    void initInternal(const WideString& folder, const CbPluginManager::Filter& filter,
                      Cb::Ptr<iTaskLog> taskLog);
    static void shutdown(Shutdown::eExitType type);

    CbPluginManager m_plugins;
};

// Walks the resources of the drivers of one type (eAnyResource: every type). Only typed
// resources are handed out; other components are passed over.
class CbDeviceDriverManagerIter {
  public:
    CbDeviceDriverManagerIter(bool all, int32_t start, CbResourceType type);

    // the current resource, nullptr at the end
    CbResourceTypeBase* operator*() const;
    CbDeviceDriverManagerIter& operator++();

  private:
    void init(CbResourceType type);
    // the current resource when it is of the wanted type, else nullptr
    CbResourceTypeBase* wanted() const;
    void skipUnwanted();

    CbPluginManagerIter m_components;
    CbResourceType m_type;
};
