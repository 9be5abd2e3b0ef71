/*
 * Finds the configured time-code resource among the drivers' resources and keeps it in an atomic
 * pointer. Once it is found, instance() answers without a lock; a miss takes g_searchLock and runs
 * search().
 */
#include "CbTimeCodeResource.h"

#include <atomic>
#include <mutex>

#include "CbDeviceDriverManager.h"
#include "Config.h"
#include "CriticalSection.h"

namespace {

std::atomic<CbTimeCodeResource*> g_chosen{nullptr};  // not owned; null until found
CriticalSection g_searchLock;                        // one search at a time

const char* const kDefaultName = "Utility Card TimeCode Resource";

CbTimeCodeResource* search() {
    NarrowString wanted = GlobalConfig().getValue(NarrowString("UseResource_TimeCode"),
                                                  NarrowString(kDefaultName), NarrowString());
    for (CbDeviceDriverManagerIter it(true, 0, eTimeCodeResource); *it; ++it) {
        auto* resource = dynamic_cast<CbTimeCodeResource*>(*it);
        // A resource of another class fails the cast and is passed over, even if its name matches.
        // The first match in the iterator's order wins.
        if (!resource || !(resource->name() == wanted)) continue;
        // Told before instance() publishes the pointer.
        resource->setInUse(true);
        return resource;
    }
    return nullptr;
}

}  // namespace

CbTimeCodeResource::CbTimeCodeResource(const NarrowString& name, uint32_t typeId)
    : CbResourceTypeBase(name, eTimeCodeResource, typeId) {}

CbTimeCodeResource* CbTimeCodeResource::instance() {
    if (!CbDeviceDriverManager::theDeviceDriverManager()) {
        // no drivers yet, or shut down: a resource chosen before went with its driver
        g_chosen.store(nullptr, std::memory_order_release);
        return nullptr;
    }
    if (CbTimeCodeResource* chosen = g_chosen.load(std::memory_order_acquire)) return chosen;
    std::lock_guard<CriticalSection> lock(g_searchLock);
    // Read again under the lock: another thread may have finished the search while this one
    // waited, and a second search would call setInUse again.
    CbTimeCodeResource* chosen = g_chosen.load(std::memory_order_acquire);
    if (!chosen) {
        chosen = search();
        g_chosen.store(chosen, std::memory_order_release);
    }
    return chosen;
}
