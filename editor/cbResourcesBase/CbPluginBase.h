// The object a plug-in library hands out through its entry point; it owns the library's
// components.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "CbComponentBase.h"
#include "LightweightString.h"
#include "OS.h"
#include "Ptr.h"

enum PluginCategory : int32_t {
    eDeviceDriverPlugin = 1,
};

class CbPluginBase;

// The entry point every plug-in library exports as extern "C" cbPluginInstance: sets *plugin
// to the library's plug-in object and says whether the library is ready.
using CbPluginEntryPoint = bool (*)(CbPluginBase** plugin);

class CbPluginBase : public OSAllocated {
  public:
    using Components = std::vector<CbComponentBase*, StdAllocator<CbComponentBase*>>;

    CbPluginBase(PluginCategory category, const NarrowString& buildVersion,
                 const NarrowString& name);
    // Copies copy the component list as pointers and share the objects: only the closedown of
    // the last of them deletes them.
    CbPluginBase(const CbPluginBase& other) = default;
    CbPluginBase& operator=(const CbPluginBase& other) = default;
    // closes down
    virtual ~CbPluginBase();

    virtual void postLoadInitialization();
    virtual void postEnumerationInitialization();
    virtual void preUnloadDeinitialization();

    // the component at index, nullptr past the end
    CbComponentBase* component(uint16_t index) const;
    uint16_t numComponents() const { return static_cast<uint16_t>(m_components.size()); }
    const Components& components() const { return m_components; }

    // Deletes every registered object once (an object registered twice, or through two of
    // its bases, counts once), in the order of first registration, and empties the list. While
    // a copy still shares the objects, only the list is emptied.
    void closedown();

    const NarrowString& name() const { return m_name; }
    const NarrowString& buildVersion() const { return m_buildVersion; }
    PluginCategory category() const { return m_category; }
    bool initialised() const { return m_initialised; }

    // Per-thread slots 0..15 under a key from createTlsIndex: 0 until set. A slot above 15, or
    // a thread whose slot block cannot be allocated, reads all ones and ignores writes.
    static uint64_t getTlsValue(pthread_key_t index, uint32_t slot);
    static void setTlsValue(pthread_key_t index, uint32_t slot, uint64_t value);
    // A key whose thread blocks are freed when their threads end; false when none is left.
    static bool createTlsIndex(pthread_key_t& index);
    // Frees the calling thread's block and the key (other threads must have ended).
    static void deleteTlsIndex(pthread_key_t index);

  protected:
    void registerComponent(CbComponentBase* component);
    // removes the first entry equal to component, if any
    void unregisterComponent(CbComponentBase* component);
    void initialised(bool value) { m_initialised = value; }

  private:
    bool m_initialised = false;
    PluginCategory m_category;    // 1 = device driver
    NarrowString m_buildVersion;  // framework build the plug-in was made for
    NarrowString m_name;
    Components m_components;  // in registration order, duplicates allowed
    struct Owners : OSAllocated {};
    Cb::Ptr<Owners> m_owners;  // shared by this object and its copies while they own components
};
