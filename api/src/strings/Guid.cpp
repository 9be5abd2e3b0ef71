// New GUID keys and the key of the project started last.
#include <cstdio>
#include <cstring>

#include "platform/Random.h"
#include "table/SharedTable.h"
#include "vontrix/strings.h"

extern "C" {

VONTRIX_EXPORT int32_t CreateNewGUID(char* buffer) {
    if (buffer == nullptr) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    unsigned char b[16] = {};
    vontrix::platform::randomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::snprintf(buffer, 37,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t GetDebugGUID(char* buffer) {
    const VontrixSharedHeader* h = vontrix::table::header();
    if (buffer == nullptr) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    if (h == nullptr) {
        std::memset(buffer, 0, VONTRIX_KEY_SIZE);
    } else {
        std::memcpy(buffer, h->last_started_guid, VONTRIX_KEY_SIZE);
    }
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t SetDebugGUID(const char* buffer) {
    VontrixSharedHeader* h = vontrix::table::header();
    if (buffer == nullptr || h == nullptr) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    // A shorter key given as a plain text must not make us read past its end.
    const size_t n = strnlen(buffer, VONTRIX_KEY_SIZE);
    std::memcpy(h->last_started_guid, buffer, n);
    std::memset(h->last_started_guid + n, 0, VONTRIX_KEY_SIZE - n);
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
