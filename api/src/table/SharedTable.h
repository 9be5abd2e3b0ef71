// Library-internal access to the process-shared project table: the mapped block, slot lookup,
// taking and freeing slots, the global lock, the input-ring mapping and the named objects.
// Every exported project function starts here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vontrix/records.h"
#include "vontrix/result_codes.h"

#include "platform/Process.h"

namespace vontrix::platform {
struct SharedMutex;
struct SharedEvent;
}  // namespace vontrix::platform

namespace vontrix::table {

// Who holds uses of a slot: a process (pid and start time, so a reused pid is not taken for
// it) and how many uses it holds.
struct SlotHolder {
    uint64_t pid_and_uses;  // pid in the high half, its uses in the low half; 0 = unused entry
    uint64_t start_time;    // of that pid, in clock ticks after boot
};
inline constexpr int kMaxSlotHolders = 16;

struct SlotBook {
    uint32_t generation;  // raised at every take
    uint32_t reserved;
    SlotHolder holders[kMaxSlotHolders];  // uses beyond these are counted but not reclaimable
};

// The bookkeeping of a slot, null without shared objects.
SlotBook* slotBook(int32_t index);

// The mapped table of this process; null when it could not be mapped (then every lookup
// fails with 14 and every take with 2).
VontrixSharedTable* sharedTable();
VontrixSharedHeader* header();

// Usable slots: header num_of_slots limited to 0..40 (0 without a table).
int32_t numSlots();

// Slot by index, or null when the index is outside 0..numSlots()-1.
VontrixProjectSlot* slotAt(int32_t index);

// True when the key field equals key over at most 40 characters (an empty key never matches).
bool keyEquals(const char* field, const char* key);

// Index of the lowest slot holding the key, or -1. With matchSubStreams the key may also be
// the slot's audio program GUID, first audio sub-stream GUID or video sub-stream GUID.
int32_t findSlot(const char* key, bool matchSubStreams);

// The slot holding the key, or null (the caller reports 14).
VontrixProjectSlot* findProject(const char* key, bool matchSubStreams);

// Stream entries stored in a record: the probe stores every stream it found in order (data and
// subtitle streams among them), while the record's two counts cover video and audio only; an
// entry that is all zero is no stream. Walks over the entries go this far and filter by kind.
int32_t storedStreams(const VontrixStreamEntry* entries, int32_t capacity);
int32_t storedStreams(const VontrixProjectInfo& info);

// Index of the stream entry whose sub_guid equals subGuid, searching every stored entry: kinds
// other than audio and video may lie between them, so the two counts are no bound. -1: none.
int32_t findStreamEntry(const VontrixProjectInfo& info, const char* subGuid);

// How a taken slot starts.
enum class TakeMode {
    NewProject,  // last_event_frame -1 (Create, DirectDecoding)
    LoadImage,   // last_event_frame 0; the caller loads a project file image (Open)
};

// Takes the lowest free slot: cleared to zero, parent_handle 0, use_count 1. The take itself is
// atomic, so two processes never get the same slot, with or without the global lock.
// Result 0 with *index set, or 2 when every usable slot is in use.
VONTRIX_RESULT takeSlot(int32_t* index, TakeMode mode);

// Frees a slot: every byte becomes zero, use_count last.
void clearSlot(int32_t index);

// Raised every time the slot is taken. A caller that waited without the global lock (a format
// probe, a worker's end) compares it with the value it took the slot with before it writes
// or frees the slot: a different value means the slot went to another project meanwhile.
uint32_t slotGeneration(int32_t index);

// True while the slot is in use under the same generation and still holds key.
bool slotStillHolds(int32_t index, uint32_t generation, const char* key);

// One more use of a slot in use, counted for this process. False when the slot is free.
bool addUse(int32_t index);

enum class UseDrop {
    Dropped,   // one use given up, others remain (result 38)
    LastUse,   // the caller holds the only use: it ends the project and frees the slot
    NotInUse,  // the slot is free
};
// Gives up one use of this process atomically; the last use is left for the caller to free.
UseDrop dropUse(int32_t index);

// Takes back the uses of processes that have died since they opened the slot. True when no
// live process holds a use any more: one use is left, which the caller either ends as the
// project's last user would or takes over with adoptUse.
bool reclaimDeadUses(int32_t index);

// Counts the one use a reclaim left as this process's own.
void adoptUse(int32_t index);

// The worker a slot records: process_id holds the pid, process_handle the process start time
// (clock ticks since boot), which guards against a reused pid. All ones or 0: no worker.
inline constexpr uint64_t kNoWorkerHandle = ~uint64_t{0};
inline constexpr uint32_t kNoWorkerId = ~uint32_t{0};
bool recordsWorker(const VontrixProjectSlot& s);
// The recorded worker, or an identity that names no process.
platform::ProcessIdentity recordedWorker(const VontrixProjectSlot& s);

// Copies a whole slot image into a taken slot, keeping its use_count.
void loadSlotImage(int32_t index, const VontrixProjectSlot& image);

// The global lock with the bounded wait of header lock_wait_ms: 0 means not waiting at all,
// otherwise waiting at most that long and then going on whether or not it was obtained.
// Recursive for the holding thread; a lock left by a dead process is taken over.
class GlobalLock {
  public:
    GlobalLock();
    ~GlobalLock();
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
    bool held() const { return m_held; }

  private:
    bool m_held = false;
};

// The "dllmemfilemap" mapping (VONTRIX_INPUT_MAPPING_SIZE bytes) of this process, or null.
uint8_t* inputMapping();

// Process-shared named objects ("SharedRead_Mutex", "ReadEvent", ...), made on first use in
// any process of the table; null when the registry is full or not mapped.
vontrix::platform::SharedMutex* namedMutex(const char* name);
vontrix::platform::SharedEvent* namedEvent(const char* name, bool manualReset);

}  // namespace vontrix::table
