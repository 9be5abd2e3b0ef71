/*
 * Hands out process-shared mutexes and events by name from a table of at most 32 entries. Lookup
 * and creation run as one step under the registry lock, so two callers asking for the same new
 * name get the same entry. The pointers returned lead into the table itself, and no entry is
 * removed here. The table must be initialised before the first lookup.
 */
#include "platform/NamedObjects.h"

#include <cstring>

namespace vontrix::platform {
namespace {

constexpr uint32_t kMutex = 1;
constexpr uint32_t kEvent = 2;
constexpr int64_t kRegistryWaitMs = 5000;

NamedObjectEntry* findOrCreate(NamedObjectTable* table, std::string_view name, uint32_t kind,
                               bool manualReset) {
    // A name that would fill the whole field is refused, which leaves room for the terminating
    // zero.
    if (table == nullptr || name.empty() || name.size() >= sizeof(NamedObjectEntry::name))
        return nullptr;
    if (lockSharedMutex(&table->registry_lock, kRegistryWaitMs) != LockResult::Acquired)
        return nullptr;
    NamedObjectEntry* found = nullptr;
    const uint32_t count = table->count < 32 ? table->count : 32;
    for (uint32_t i = 0; i < count; ++i) {
        NamedObjectEntry& e = table->entries[i];
        if (name == std::string_view(e.name, strnlen(e.name, sizeof e.name))) {
            // Mutexes and events share one set of names, so a name taken by the other kind yields
            // null. manualReset is not compared: an existing event keeps the mode it was made
            // with.
            found = e.kind == kind ? &e : nullptr;
            unlockSharedMutex(&table->registry_lock);
            return found;
        }
    }
    if (count < 32) {
        NamedObjectEntry& e = table->entries[count];
        std::memset(&e, 0, sizeof e);
        const bool ok = kind == kMutex ? initSharedMutex(&e.mutex)
                                       : initSharedEvent(&e.event, manualReset, false);
        if (ok) {
            std::memcpy(e.name, name.data(), name.size());
            e.kind = kind;
            // Raised only once the entry is complete; if initialisation fails, the slot stays free
            // for the next call.
            table->count = count + 1;
            found = &e;
        }
    }
    unlockSharedMutex(&table->registry_lock);
    return found;
}

}  // namespace

bool initNamedObjectTable(NamedObjectTable* table) {
    std::memset(table, 0, sizeof *table);
    return initSharedMutex(&table->registry_lock);
}

SharedMutex* findOrCreateMutex(NamedObjectTable* table, std::string_view name) {
    NamedObjectEntry* e = findOrCreate(table, name, kMutex, false);
    return e != nullptr ? &e->mutex : nullptr;
}

SharedEvent* findOrCreateEvent(NamedObjectTable* table, std::string_view name, bool manualReset) {
    NamedObjectEntry* e = findOrCreate(table, name, kEvent, manualReset);
    return e != nullptr ? &e->event : nullptr;
}

}  // namespace vontrix::platform
