// Finding a project's slot by its key or by one of its sub-stream GUIDs.
#include <cstring>

#include "table/SharedTable.h"
#include "vontrix/table.h"

namespace vontrix::table {

// Resolves keys to slots by a linear scan of the usable slots, with every match going through this
// comparison. A null or empty key matches nothing, so the zeroed guid of a cleared slot is never
// found by accident. The compare stops after VONTRIX_KEY_SIZE characters, so a field filled to its
// full width needs no terminator.
bool keyEquals(const char* field, const char* key) {
    if (key == nullptr || key[0] == '\0') return false;
    return std::strncmp(field, key, VONTRIX_KEY_SIZE) == 0;
}

int32_t findSlot(const char* key, bool matchSubStreams) {
    if (key == nullptr || key[0] == '\0') return -1;
    const int32_t n = numSlots();
    for (int32_t i = 0; i < n; ++i) {
        const VontrixProjectSlot& s = sharedTable()->slots[i];
        if (keyEquals(s.guid, key)) return i;
        // The sub-stream GUIDs are tried in the same pass, so a lower slot matching by one of them
        // wins over a higher slot whose own guid is the key.
        if (!matchSubStreams) continue;
        const auto* options = reinterpret_cast<const char*>(s.decoding_options);
        if (keyEquals(options + VONTRIX_DECODING_OPTIONS_AUDIO_PROGRAM_GUID, key) ||
            keyEquals(options + VONTRIX_DECODING_OPTIONS_AUDIO_SUB_GUIDS, key) ||
            keyEquals(options + VONTRIX_DECODING_OPTIONS_VIDEO_SUB_GUID, key))
            return i;
    }
    return -1;
}

int32_t storedStreams(const VontrixStreamEntry* entries, int32_t capacity) {
    // Walks back from the end, so zero entries in between still count: with only entries 0 and 2
    // filled, the result is 3.
    for (int32_t n = capacity; n > 0; --n) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&entries[n - 1]);
        for (size_t b = 0; b < sizeof(VontrixStreamEntry); ++b)
            if (bytes[b] != 0) return n;
    }
    return 0;
}

int32_t storedStreams(const VontrixProjectInfo& info) {
    return storedStreams(info.streams, VONTRIX_MAX_STREAMS);
}

int32_t findStreamEntry(const VontrixProjectInfo& info, const char* subGuid) {
    for (int32_t i = 0; i < VONTRIX_MAX_STREAMS; ++i) {
        if (keyEquals(info.streams[i].sub_guid, subGuid)) return i;
    }
    return -1;
}

// A failed search passes -1 on to slotAt, which turns it into null.
VontrixProjectSlot* findProject(const char* key, bool matchSubStreams) {
    return slotAt(findSlot(key, matchSubStreams));
}

}  // namespace vontrix::table

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_FindProjectSlot(const char* key, int32_t match_sub_streams) {
    return vontrix::table::findSlot(key, match_sub_streams != 0);
}

VONTRIX_EXPORT int32_t Vontrix_IsProjectOpened(const char* key) {
    return vontrix::table::findSlot(key, false) >= 0 ? VONTRIX_RESULT_OK
                                                     : VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
}

}  // extern "C"
