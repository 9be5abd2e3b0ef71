// Player settings and the raw-input record of a project slot.
#include "vontrix/player.h"

#include "project/project_table.h"

using namespace vontrix::project;

namespace {

// Runs body on the slot of key under the table lock; 14 when the key names no project.
template <typename Body>
int32_t onSlot(const char* key, bool subStreams, Body&& body) {
    // One hold of the lock covers both the lookup and body, so the index is used only while the
    // lock that found it is still held. The early return releases it too.
    TableLock lock;
    const int i = findSlot(key, subStreams);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    body(slot(i));
    return VONTRIX_RESULT_OK;
}

// The pointer to member lets one function serve each setter here. A null value changes nothing and
// still gives OK for a known key. Bits are kept by the casts: 0xFFFFFFFF is stored as -1 and
// getWord hands back 0xFFFFFFFF.
int32_t setWord(const char* key, int32_t VontrixProjectSlot::*field, const uint32_t* value) {
    return onSlot(key, false, [&](VontrixProjectSlot& s) {
        if (value) s.*field = static_cast<int32_t>(*value);
    });
}

// For an unknown key *value is not written, so the caller must look at the result before using it.
int32_t getWord(const char* key, int32_t VontrixProjectSlot::*field, uint32_t* value) {
    return onSlot(key, false, [&](VontrixProjectSlot& s) {
        if (value) *value = static_cast<uint32_t>(s.*field);
    });
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_SetMaxRTDelay(const char* key, const uint32_t* delay_ms) {
    return setWord(key, &VontrixProjectSlot::max_rt_delay, delay_ms);
}

VONTRIX_EXPORT int32_t Vontrix_GetMaxRTDelay(const char* key, uint32_t* delay_ms) {
    return getWord(key, &VontrixProjectSlot::max_rt_delay, delay_ms);
}

VONTRIX_EXPORT int32_t Vontrix_SetFullscreenMode(const char* key, const uint32_t* flag) {
    return setWord(key, &VontrixProjectSlot::fullscreen_mode, flag);
}

VONTRIX_EXPORT int32_t Vontrix_GetFullscreenMode(const char* key, uint32_t* flag) {
    return getWord(key, &VontrixProjectSlot::fullscreen_mode, flag);
}

VONTRIX_EXPORT int32_t Vontrix_SetSyncMode(const char* key, const uint32_t* mode) {
    return setWord(key, &VontrixProjectSlot::sync_mode, mode);
}

VONTRIX_EXPORT int32_t Vontrix_GetSyncMode(const char* key, uint32_t* mode) {
    return getWord(key, &VontrixProjectSlot::sync_mode, mode);
}

VONTRIX_EXPORT int32_t Vontrix_GetRawInputParameter(const char* key,
                                                    VontrixRawInputParameter* raw) {
    // Passing true lets a sub-stream GUID find its project here; the word settings above accept
    // the project key alone.
    return onSlot(key, true, [&](VontrixProjectSlot& s) {
        if (raw) *raw = rawInput(s);
    });
}

}  // extern "C"
