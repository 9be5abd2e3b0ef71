// Library-internal access to the process-shared project table: the mapped block, slot lookup,
// taking and freeing slots, the global lock, the input-ring mapping and the named objects.
// Every exported project function starts here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vontrix/records.h"
#include "vontrix/result_codes.h"

namespace vontrix::platform {
struct SharedMutex;
struct SharedEvent;
}  // namespace vontrix::platform

namespace vontrix::table {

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
