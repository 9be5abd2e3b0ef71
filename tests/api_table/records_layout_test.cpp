// Compiles the public header, so every record's size and offset assertion is checked, and
// pins the values callers compare against.
#include <gtest/gtest.h>

#include "VontrixAPI.h"

TEST(RecordsLayout, TableBlockAndSlotsStartWhereProjectFilesExpectThem) {
    EXPECT_EQ(sizeof(VontrixSharedTable), 31930048u);
    EXPECT_EQ(offsetof(VontrixSharedTable, slots) + 3 * sizeof(VontrixProjectSlot),
              9408u + 3u * 798016u);
}

TEST(RecordsLayout, ResultCodesKeepTheirNumbers) {
    EXPECT_EQ(VONTRIX_RESULT_ERROR_GUID_NOT_FOUND, 14);
    EXPECT_EQ(VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING, 44);
    EXPECT_EQ(VONTRIX_RESULT_DTAPI_ERROR_PORT_ALREADY_IN_USE, 56);
    EXPECT_EQ(VONTRIX_VIDEO_CHECK_END, 48);
    EXPECT_EQ(VONTRIX_AUDIO_CHECK_END, 29);
}
