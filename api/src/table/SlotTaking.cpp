// Taking and freeing slots, and their uses. use_count is the slot's owner word: a
// compare-and-swap from 0 to 1 takes a slot, so two processes never get the same one even when
// the global lock's bounded wait ran out; later uses are added and given up by compare-and-swap
// too, and every use is booked to the process that holds it, so the uses of a process that
// died can be taken back. A freed slot is cleared first and handed back by storing 0 last.
#include <atomic>
#include <cstring>
#include <unistd.h>

#include "platform/Process.h"
#include "table/SharedTable.h"
#include "vontrix/table.h"

namespace vontrix::table {
namespace {

std::atomic_ref<uint32_t> useCount(VontrixProjectSlot& s) {
    return std::atomic_ref<uint32_t>(s.use_count);
}

// Zeroes every byte of the slot except use_count.
void clearAllButUseCount(VontrixProjectSlot& s) {
    auto* bytes = reinterpret_cast<uint8_t*>(&s);
    constexpr size_t at = offsetof(VontrixProjectSlot, use_count);
    constexpr size_t after = at + sizeof(uint32_t);
    std::memset(bytes, 0, at);
    std::memset(bytes + after, 0, sizeof(VontrixProjectSlot) - after);
}

std::atomic_ref<uint64_t> entryWord(SlotHolder& h) {
    return std::atomic_ref<uint64_t>(h.pid_and_uses);
}

uint64_t packed(int32_t pid, uint32_t uses) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) | uses;
}

int32_t pidOf(uint64_t word) { return static_cast<int32_t>(word >> 32); }
uint32_t usesOf(uint64_t word) { return static_cast<uint32_t>(word); }

// This process; looked up again in a forked child.
const platform::ProcessIdentity& me() {
    static thread_local platform::ProcessIdentity self;
    if (self.pid != static_cast<int32_t>(getpid())) self = platform::currentProcess();
    return self;
}

bool mine(const SlotHolder& h, uint64_t word) {
    return word != 0 && pidOf(word) == me().pid &&
           std::atomic_ref<const uint64_t>(h.start_time).load() == me().start_time;
}

// Books one use to this process: its own entry, else a free one. A full book leaves the use
// uncounted (it is then never taken back).
void bookUse(SlotBook* book) {
    if (book == nullptr) return;
    for (SlotHolder& h : book->holders) {
        uint64_t word = entryWord(h).load();
        while (mine(h, word))
            if (entryWord(h).compare_exchange_weak(word, word + 1)) return;
    }
    for (SlotHolder& h : book->holders) {
        // Claimed with no use first: an entry without uses is never taken back, so nobody
        // judges this process by the start time the entry's last owner left.
        uint64_t expected = 0;
        if (entryWord(h).compare_exchange_strong(expected, packed(me().pid, 0))) {
            std::atomic_ref<uint64_t>(h.start_time).store(me().start_time);
            entryWord(h).fetch_add(1);
            return;
        }
    }
}

void unbookUse(SlotBook* book) {
    if (book == nullptr) return;
    for (SlotHolder& h : book->holders) {
        uint64_t word = entryWord(h).load();
        while (mine(h, word) && usesOf(word) > 0) {
            const uint64_t next = usesOf(word) == 1 ? 0 : word - 1;
            if (entryWord(h).compare_exchange_weak(word, next)) return;
        }
    }
}

void clearBook(SlotBook* book) {
    if (book == nullptr) return;
    for (SlotHolder& h : book->holders) {
        entryWord(h).store(0);
        std::atomic_ref<uint64_t>(h.start_time).store(0);
    }
}

}  // namespace

VONTRIX_RESULT takeSlot(int32_t* index, TakeMode mode) {
    const int32_t n = numSlots();
    for (int32_t i = 0; i < n; ++i) {
        VontrixProjectSlot& s = sharedTable()->slots[i];
        uint32_t expected = 0;
        if (!useCount(s).compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        clearAllButUseCount(s);
        s.last_event_frame = mode == TakeMode::NewProject ? -1 : 0;
        if (SlotBook* book = slotBook(i)) {
            std::atomic_ref<uint32_t>(book->generation).fetch_add(1);
            clearBook(book);
            bookUse(book);
        }
        if (index != nullptr) *index = i;
        return VONTRIX_RESULT_OK;
    }
    return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
}

void clearSlot(int32_t index) {
    VontrixProjectSlot* s = slotAt(index);
    if (s == nullptr) return;
    clearAllButUseCount(*s);
    clearBook(slotBook(index));
    useCount(*s).store(0, std::memory_order_release);
}

uint32_t slotGeneration(int32_t index) {
    SlotBook* book = slotBook(index);
    return book != nullptr ? std::atomic_ref<uint32_t>(book->generation).load() : 0;
}

bool slotStillHolds(int32_t index, uint32_t generation, const char* key) {
    VontrixProjectSlot* s = slotAt(index);
    return s != nullptr && useCount(*s).load() != 0 && slotGeneration(index) == generation &&
           keyEquals(s->guid, key);
}

bool addUse(int32_t index) {
    VontrixProjectSlot* s = slotAt(index);
    if (s == nullptr) return false;
    uint32_t count = useCount(*s).load();
    do {
        if (count == 0) return false;
    } while (!useCount(*s).compare_exchange_weak(count, count + 1));
    bookUse(slotBook(index));
    return true;
}

UseDrop dropUse(int32_t index) {
    VontrixProjectSlot* s = slotAt(index);
    if (s == nullptr) return UseDrop::NotInUse;
    uint32_t count = useCount(*s).load();
    do {
        if (count == 0) return UseDrop::NotInUse;
        if (count == 1) return UseDrop::LastUse;
    } while (!useCount(*s).compare_exchange_weak(count, count - 1));
    unbookUse(slotBook(index));
    return UseDrop::Dropped;
}

bool reclaimDeadUses(int32_t index) {
    VontrixProjectSlot* s = slotAt(index);
    SlotBook* book = slotBook(index);
    if (s == nullptr || book == nullptr) return false;
    bool orphaned = false;
    for (SlotHolder& h : book->holders) {
        uint64_t word = entryWord(h).load();
        if (usesOf(word) == 0) continue;
        const platform::ProcessIdentity holder{pidOf(word),
                                               std::atomic_ref<uint64_t>(h.start_time).load()};
        if (platform::isAlive(holder) || !entryWord(h).compare_exchange_strong(word, 0)) continue;
        // The last use stays: the slot must not look free before its project is ended.
        uint32_t count = useCount(*s).load();
        uint32_t left = 0;
        do {
            left = count > usesOf(word) ? count - usesOf(word) : 1;
        } while (count != 0 && !useCount(*s).compare_exchange_weak(count, left));
        if (count != 0 && count <= usesOf(word)) orphaned = true;
    }
    return orphaned;
}

void adoptUse(int32_t index) { bookUse(slotBook(index)); }

bool recordsWorker(const VontrixProjectSlot& s) {
    return s.process_id != 0 && s.process_id != kNoWorkerId && s.process_handle != 0 &&
           s.process_handle != kNoWorkerHandle;
}

platform::ProcessIdentity recordedWorker(const VontrixProjectSlot& s) {
    platform::ProcessIdentity id;
    if (!recordsWorker(s)) return id;
    id.pid = static_cast<int32_t>(s.process_id);
    id.start_time = s.process_handle;
    return id;
}

void loadSlotImage(int32_t index, const VontrixProjectSlot& image) {
    VontrixProjectSlot* s = slotAt(index);
    if (s == nullptr) return;
    auto* to = reinterpret_cast<uint8_t*>(s);
    const auto* from = reinterpret_cast<const uint8_t*>(&image);
    constexpr size_t at = offsetof(VontrixProjectSlot, use_count);
    constexpr size_t after = at + sizeof(uint32_t);
    std::memcpy(to, from, at);
    std::memcpy(to + after, from + after, sizeof(VontrixProjectSlot) - after);
}

}  // namespace vontrix::table

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_ClearProjectSlot(const char* key) {
    const int32_t index = vontrix::table::findSlot(key, false);
    if (index < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    vontrix::table::clearSlot(index);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_Free_Project(const char* key) {
    vontrix::table::GlobalLock lock;
    return Vontrix_ClearProjectSlot(key);
}

}  // extern "C"
