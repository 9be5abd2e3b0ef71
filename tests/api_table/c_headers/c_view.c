/* What a C caller sees of the library: record sizes as C lays them out, and a call into the
   library from C. The C++ test compares them with its own view. */
#include "VontrixAPI.h"
#include "c_view.h"

const VontrixCRecordSize vontrix_c_record_sizes[] = {
    {"VontrixSharedHeader", sizeof(VontrixSharedHeader)},
    {"VontrixProjectSlot", sizeof(VontrixProjectSlot)},
    {"VontrixProjectInfo", sizeof(VontrixProjectInfo)},
    {"VontrixAnalysisSettings", sizeof(VontrixAnalysisSettings)},
    {"VontrixCheckSelection", sizeof(VontrixCheckSelection)},
    {"VontrixThresholdSetting", sizeof(VontrixThresholdSetting)},
    {"VontrixDecodeFrameRequest", sizeof(VontrixDecodeFrameRequest)},
    {"VontrixKlvParameter", sizeof(VontrixKlvParameter)},
    {"VontrixSdiModeTable", sizeof(VontrixSdiModeTable)},
    {"VontrixFeedState", sizeof(VontrixFeedState)},
    {"slot.klv_parameter", offsetof(VontrixProjectSlot, klv_parameter)},
    {"header.sdi_key_thresholds", offsetof(VontrixSharedHeader, sdi_key_thresholds)},
};
const size_t vontrix_c_record_count =
    sizeof vontrix_c_record_sizes / sizeof vontrix_c_record_sizes[0];

int32_t vontrix_c_is_valid_key(const char* name) { return Vontrix_IsValidProjectKey(name); }

int32_t vontrix_c_sdi_mode_after(int32_t mode) {
    VontrixSdiModeTable table = {0};
    Vontrix_SetSdiMode(&table, 0, mode);
    Vontrix_GetSdiMode(&table, 0);
    return (int32_t)table.sdi_mode;
}
