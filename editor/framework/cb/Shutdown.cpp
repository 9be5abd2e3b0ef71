/*
 * Collects callbacks under a mutex until the first run raises the exiting flag, takes the whole
 * list and calls it in priority order.
 */
#include "Shutdown.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "OS.h"

namespace Shutdown {
namespace {

struct Entry {
    Callback callback;
    int priority;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry, StdAllocator<Entry>> entries;  // in order of registration
    std::atomic<bool> exiting{false};
};

Registry& registry() {
    // never destroyed, so that nothing runs or breaks during static destruction
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

bool isExiting() { return registry().exiting.load(std::memory_order_acquire); }

void addCallback(Callback callback, int priority) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.entries.push_back({callback, priority});
}

void run(eExitType type) {
    Registry& r = registry();
    // The exchange lets just one caller through, even when two threads call run together.
    if (r.exiting.exchange(true, std::memory_order_acq_rel)) return;
    std::vector<Entry, StdAllocator<Entry>> entries;
    {
        // The list is taken out so that callbacks run without the lock; one that calls addCallback
        // does not deadlock.
        std::lock_guard<std::mutex> lock(r.mutex);
        entries.swap(r.entries);
    }
    // Stable, so equal priorities keep their order of registration: A1, B5, C5 run as B, C, A.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
    for (const Entry& e : entries) e.callback(type);
}

}  // namespace Shutdown
