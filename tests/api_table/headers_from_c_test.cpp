// The public headers from C: every header compiles on its own as C99 (one C file per header,
// made by the build), C and C++ lay the records out alike, and C calls reach the library.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "VontrixAPI.h"
#include "c_headers/c_view.h"

namespace {

TEST(HeadersFromC, RecordsHaveTheSameLayoutInCAndCpp) {
    const std::map<std::string, size_t> cpp = {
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
    ASSERT_EQ(vontrix_c_record_count, cpp.size());
    for (size_t i = 0; i < vontrix_c_record_count; ++i) {
        const VontrixCRecordSize& c = vontrix_c_record_sizes[i];
        ASSERT_TRUE(cpp.count(c.name)) << c.name;
        EXPECT_EQ(c.size, cpp.at(c.name)) << c.name;
    }
}

TEST(HeadersFromC, CCallsReachTheLibrary) {
    EXPECT_EQ(vontrix_c_is_valid_key("clip_1"), 1);
    EXPECT_EQ(vontrix_c_is_valid_key("../x"), 0);
    EXPECT_EQ(vontrix_c_sdi_mode_after(11), 11);
    VontrixSdiModeTable table{};
    ASSERT_EQ(Vontrix_GetSdiMode(&table, 0), VONTRIX_RESULT_OK);
    EXPECT_EQ(table.sdi_mode, 11u);
}

}  // namespace
