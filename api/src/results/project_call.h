// The frame of every reader export: find the project, run the body, and let no exception
// leave the library.
#pragma once

#include <cstdint>

#include "table/SharedTable.h"

namespace vontrix::results {

// Runs body(slot) for the project of key (by its own key, or also by a sub-stream key);
// 14 when there is none, 3 when anything throws.
template <typename Body>
int32_t withProject(const char* key, bool matchSubStreams, Body&& body) {
    try {
        VontrixProjectSlot* s = vontrix::table::findProject(key, matchSubStreams);
        if (!s) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        return body(*s);
    } catch (...) {
        return VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;
    }
}

}  // namespace vontrix::results
