// Taking and freeing slots. use_count is the slot's owner word: a compare-and-swap from 0 to 1
// takes a slot, so two processes never get the same one even when the global lock's bounded
// wait ran out; a freed slot is cleared first and handed back by storing 0 last.
#include <atomic>
#include <cstring>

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

}  // namespace

VONTRIX_RESULT takeSlot(int32_t* index, TakeMode mode) {
    const int32_t n = numSlots();
    for (int32_t i = 0; i < n; ++i) {
        VontrixProjectSlot& s = sharedTable()->slots[i];
        uint32_t expected = 0;
        if (!useCount(s).compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        clearAllButUseCount(s);
        s.last_event_frame = mode == TakeMode::NewProject ? -1 : 0;
        if (index != nullptr) *index = i;
        return VONTRIX_RESULT_OK;
    }
    return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
}

void clearSlot(int32_t index) {
    VontrixProjectSlot* s = slotAt(index);
    if (s == nullptr) return;
    clearAllButUseCount(*s);
    useCount(*s).store(0, std::memory_order_release);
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

VONTRIX_EXPORT VONTRIX_RESULT Vontrix_ClearProjectSlot(const char* key) {
    const int32_t index = vontrix::table::findSlot(key, false);
    if (index < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    vontrix::table::clearSlot(index);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT VONTRIX_RESULT Vontrix_Free_Project(const char* key) {
    vontrix::table::GlobalLock lock;
    return Vontrix_ClearProjectSlot(key);
}

}  // extern "C"
