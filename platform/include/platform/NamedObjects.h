// A registry of named process-shared mutexes and events inside one shared-memory block, the
// stand-in for named kernel objects: the first process that asks for a name makes the object,
// later ones get the same object.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/SharedEvent.h"
#include "platform/SharedMutex.h"

namespace vontrix::platform {

struct NamedObjectEntry {
    char name[64];  // zero-terminated; empty = unused entry
    uint32_t kind;  // 1 mutex, 2 event
    uint32_t reserved;
    SharedMutex mutex;
    SharedEvent event;
};

struct NamedObjectTable {
    SharedMutex registry_lock;
    uint32_t count;
    uint32_t reserved;
    NamedObjectEntry entries[32];
};

// Initialises an empty registry in place. Only for memory no process uses yet.
bool initNamedObjectTable(NamedObjectTable* table);

// The mutex / event of that name, made on first use; null when the name is empty or longer
// than 63 characters, is taken by an object of the other kind, or the registry is full.
SharedMutex* findOrCreateMutex(NamedObjectTable* table, std::string_view name);
SharedEvent* findOrCreateEvent(NamedObjectTable* table, std::string_view name, bool manualReset);

}  // namespace vontrix::platform
