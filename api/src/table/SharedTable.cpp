// Attaching this process to the shared table when the library loads, and what the rest of the
// library reaches through SharedTable.h: the mapped block, the global lock, the input-ring
// mapping and the named objects.
#include "table/SharedTable.h"

#include <cstring>
#include <string>

#include "platform/AttachLock.h"
#include "platform/NamedObjects.h"
#include "platform/PrivateObject.h"
#include "platform/SharedMemory.h"
#include "platform/SharedMutex.h"
#include "platform/SharedNames.h"

namespace vontrix::table {
namespace {

// Lock objects and slot bookkeeping beside the table: neither fits the fixed slot layout that
// project files store.
struct SharedObjects {
    platform::SharedMutex global_lock;
    platform::NamedObjectTable named;
    SlotBook slot_books[VONTRIX_MAX_PROJECTS];
};

struct ProcessAttachment {
    platform::AttachLock attach;
    platform::SharedMemory table;
    platform::SharedMemory ring;
    platform::SharedMemory objects;
};

void writeInitialHeader(VontrixSharedHeader& h) {
    h.num_of_slots = VONTRIX_MAX_PROJECTS;
    h.pic_queue_size = 4;
    h.lock_wait_ms = 150;
    h.hide_console = 1;
    h.sdi_mode = 8;
    h.max_running_projects = VONTRIX_MAX_PROJECTS;
}

// Alone: the previous users are gone, so every object starts as new (the Windows data section
// and page-file mapping vanish with their last user). An object this process had to make is new
// as well, whoever else is attached. Otherwise the objects are used as they are, feed counters
// included: a later process must not reset a running host feed.
void prepareObjects(ProcessAttachment& a, bool alone) {
    using platform::sharedObjectName;
    if (a.table.open(sharedObjectName("table"), sizeof(VontrixSharedTable)) &&
        (alone || a.table.created())) {
        std::memset(a.table.data(), 0, sizeof(VontrixSharedTable));
        writeInitialHeader(static_cast<VontrixSharedTable*>(a.table.data())->header);
    }
    if (a.ring.open(sharedObjectName("dllmemfilemap"), VONTRIX_INPUT_MAPPING_SIZE) &&
        (alone || a.ring.created())) {
        std::memset(a.ring.data(), 0x80, VONTRIX_INPUT_MAPPING_SIZE);
    }
    if (a.objects.open(sharedObjectName("objects"), sizeof(SharedObjects)) &&
        (alone || a.objects.created())) {
        auto* o = static_cast<SharedObjects*>(a.objects.data());
        std::memset(o, 0, sizeof *o);
        platform::initSharedMutex(&o->global_lock);
        platform::initNamedObjectTable(&o->named);
    }
}

// Why this process works without a table, or empty when it is attached. Objects of another
// account are never used: whoever may write the table decides which program the next project
// start runs.
std::string attachProblem(const ProcessAttachment& a) {
    if (!a.attach.attached()) return a.attach.error();
    for (const platform::SharedMemory* m : {&a.table, &a.objects, &a.ring})
        if (m->refused()) return m->error();
    if (a.table.data() == nullptr) return a.table.error();
    if (a.objects.data() == nullptr) return a.objects.error();
    return {};
}

ProcessAttachment*& attachment() {
    static ProcessAttachment* a = nullptr;
    return a;
}

ProcessAttachment* attached() {
    ProcessAttachment*& a = attachment();
    if (a == nullptr) {
        auto* fresh = new ProcessAttachment;
        using platform::sharedObjectName;
        fresh->attach.attach(sharedObjectName("attach.gate"), sharedObjectName("attach.lock"),
                             [fresh](bool alone) { prepareObjects(*fresh, alone); });
        const std::string problem = attachProblem(*fresh);
        if (!problem.empty()) {
            // Without the attach rule nobody can tell a live table from a stale one.
            platform::reportSharedObjectProblem(problem);
            fresh->table.close();
            fresh->ring.close();
            fresh->objects.close();
            fresh->attach.detach();
        }
        a = fresh;
    }
    return a;
}

SharedObjects* sharedObjects() { return static_cast<SharedObjects*>(attached()->objects.data()); }

// Library load and unload. The views stay mapped at unload: threads of an exiting process may
// still touch the table, and the kernel drops the mappings with the process. The last process
// to leave removes the objects, so an unused table costs no memory; the lock files stay.
__attribute__((constructor)) void onLibraryLoad() { attached(); }

__attribute__((destructor)) void onLibraryUnload() {
    ProcessAttachment* a = attachment();
    if (a == nullptr) return;
    a->attach.detach([] {
        using platform::sharedObjectName;
        platform::SharedMemory::remove(sharedObjectName("table"));
        platform::SharedMemory::remove(sharedObjectName("dllmemfilemap"));
        platform::SharedMemory::remove(sharedObjectName("objects"));
        for (int i = 0; i < VONTRIX_PIC_QUEUE_MAX; ++i)
            platform::SharedMemory::remove(sharedObjectName("picqueue." + std::to_string(i)));
    });
}

}  // namespace

VontrixSharedTable* sharedTable() {
    return static_cast<VontrixSharedTable*>(attached()->table.data());
}

VontrixSharedHeader* header() {
    VontrixSharedTable* t = sharedTable();
    return t != nullptr ? &t->header : nullptr;
}

int32_t numSlots() {
    const VontrixSharedHeader* h = header();
    if (h == nullptr) return 0;
    const int32_t n = h->num_of_slots;
    return n < 0 ? 0 : (n > VONTRIX_MAX_PROJECTS ? VONTRIX_MAX_PROJECTS : n);
}

VontrixProjectSlot* slotAt(int32_t index) {
    if (index < 0 || index >= numSlots()) return nullptr;
    return &sharedTable()->slots[index];
}

SlotBook* slotBook(int32_t index) {
    SharedObjects* o = sharedObjects();
    if (o == nullptr || index < 0 || index >= VONTRIX_MAX_PROJECTS) return nullptr;
    return &o->slot_books[index];
}

uint8_t* inputMapping() { return static_cast<uint8_t*>(attached()->ring.data()); }

platform::SharedMutex* namedMutex(const char* name) {
    SharedObjects* o = sharedObjects();
    return o != nullptr && name != nullptr ? platform::findOrCreateMutex(&o->named, name) : nullptr;
}

platform::SharedEvent* namedEvent(const char* name, bool manualReset) {
    SharedObjects* o = sharedObjects();
    return o != nullptr && name != nullptr
               ? platform::findOrCreateEvent(&o->named, name, manualReset)
               : nullptr;
}

GlobalLock::GlobalLock() {
    SharedObjects* o = sharedObjects();
    const VontrixSharedHeader* h = header();
    if (o == nullptr || h == nullptr) return;
    const int64_t waitMs = h->lock_wait_ms;  // 0: do not wait at all
    m_held = platform::lockSharedMutex(&o->global_lock, waitMs) == platform::LockResult::Acquired;
}

GlobalLock::~GlobalLock() {
    if (m_held) platform::unlockSharedMutex(&sharedObjects()->global_lock);
}

}  // namespace vontrix::table
