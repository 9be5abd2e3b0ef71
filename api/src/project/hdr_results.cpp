// The project's HDR and CIE stream record, as the worker hands it over at the end of a run.
#include "vontrix/hdr.h"

#include "project/project_table.h"

using namespace vontrix::project;

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_SetHdrStreamResults(const char* key,
                                                   const VontrixHdrStreamResults* results) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (results) slot(i).hdr_results = *results;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetHdrStreamResults(const char* key,
                                                   VontrixHdrStreamResults* results) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (results) *results = slot(i).hdr_results;
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
