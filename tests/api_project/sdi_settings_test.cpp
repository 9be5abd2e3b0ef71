// Records a host hands the library for SDI and KLV work, and projects a host decodes itself:
// the KLV record of a project (kept in its project file), the machine's SDI mode, mode tables
// and key thresholds, and a project taken without format probe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ChildProcess.h"
#include "VontrixAPI.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

template <size_t N>
void put(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
}

TEST(KlvParameter, TextsBecomeNumbersAndTheRecordLivesInTheProjectFile) {
    vt::TempDir dir("klv");
    pt::FixtureProject p;
    p.key = "klv";
    p.input = "/media/klv.mxf";
    p.folder = dir.dir();
    p.video_guid = "klv-v";
    p.is_analysis_project = 1;  // its project file is written when it ends
    pt::writeProjectFile(dir.dir() + "klv_project.bin", p, pt::Layout::V4);
    pt::FolderText folder(dir.dir());
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_Open("klv", folder.text, info.get()), 0);

    auto klv = std::make_unique<VontrixKlvParameter>();
    std::memset(klv.get(), 0, sizeof *klv);
    put(klv->head_text, "12");
    put(klv->tail_text_1, "7");
    put(klv->tail_text_2, "-3");
    put(klv->items[0].label, "-");  // not in use, but its numbers are read all the same
    put(klv->items[0].pair_text, "5,-2");
    put(klv->items[0].numbers_text, "1,2,3:4:40");
    put(klv->items[1].label, "camera");
    put(klv->items[1].pair_text, "none");  // no numbers: the fields keep what they held
    klv->items[1].pair_first = 9;
    klv->items[1].pair_second = -4;
    ASSERT_EQ(Vontrix_SetKlv_Parameter("klv", klv.get()), VONTRIX_RESULT_OK);
    EXPECT_EQ(klv->head_value, 12);
    EXPECT_EQ(klv->tail_value_1, 7);
    EXPECT_EQ(klv->tail_value_2, -3);
    const VontrixKlvItem& a = klv->items[0];
    EXPECT_EQ(a.in_use, 0);
    EXPECT_EQ(a.pair_first, 5);
    EXPECT_EQ(a.pair_second, 100);
    const int32_t numbers[5] = {1, 2, 3, 4, 40};
    EXPECT_EQ(std::memcmp(a.numbers, numbers, sizeof numbers), 0);
    EXPECT_EQ(a.hundred_minus_fifth, 60);
    EXPECT_EQ(klv->items[1].in_use, 1);
    EXPECT_EQ(klv->items[1].pair_first, 9);
    EXPECT_EQ(klv->items[1].pair_second, 100);

    // Saved with the project, loaded with it by a later Open.
    ASSERT_EQ(Vontrix_Project_Terminate("klv"), VONTRIX_RESULT_OK);
    ASSERT_EQ(Vontrix_IsProjectOpened("klv"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    ASSERT_EQ(Vontrix_Project_Open("klv", folder.text, info.get()), 0);
    auto back = std::make_unique<VontrixKlvParameter>();
    ASSERT_EQ(Vontrix_GetKlv_Parameter("klv", back.get()), VONTRIX_RESULT_OK);
    EXPECT_EQ(std::memcmp(back.get(), klv.get(), sizeof *klv), 0);
    EXPECT_EQ(Vontrix_Project_Terminate("klv"), VONTRIX_RESULT_OK);

    EXPECT_EQ(Vontrix_SetKlv_Parameter("klv", klv.get()), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_EQ(Vontrix_GetKlv_Parameter("", back.get()), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

// One SDI mode and one set of key thresholds for the machine: what one process stores another
// reads.
TEST(SdiSettings, ModeTablesAndKeyThresholdsAreSharedByEveryProcess) {
    VontrixSdiModeTable table{};
    ASSERT_EQ(Vontrix_GetSdiMode(&table, 0), VONTRIX_RESULT_OK);
    EXPECT_EQ(table.sdi_mode, 8u) << "a new table's mode";

    VontrixSdiModeTable input{}, output{};
    input.first = 0x11;
    input.rest[1059] = 0x22;
    output.first = 0x33;
    ASSERT_EQ(Vontrix_SetSdiMode(&input, 0, -1), VONTRIX_RESULT_OK);  // -1 keeps the mode
    ASSERT_EQ(Vontrix_SetSdiMode(&output, 7, 5), VONTRIX_RESULT_OK);  // not 0: the output table
    VontrixSdiKeyThresholds thresholds{0, 1, 1, 0, 64, 940, 64, 960, 64, 960};
    ASSERT_EQ(Vontrix_SetSdiKeyThresholds(&thresholds), VONTRIX_RESULT_OK);

    vt::ChildProcess other([&] {
        VontrixSdiModeTable in{}, out{};
        VontrixSdiKeyThresholds k{};
        Vontrix_GetSdiMode(&in, 0);
        Vontrix_GetSdiMode(&out, 1);
        Vontrix_GetSdiKeyThresholds(&k);
        const bool same = in.first == 0x11 && in.rest[1059] == 0x22 && in.sdi_mode == 5 &&
                          out.first == 0x33 && out.sdi_mode == 5 &&
                          std::memcmp(&k, &thresholds, sizeof k) == 0;
        return same ? 0 : 1;
    });
    EXPECT_EQ(other.wait(), 0);
    EXPECT_EQ(Vontrix_GetSdiKeyThresholds(nullptr), VONTRIX_RESULT_OK);
}

TEST(DirectDecoding, TakesASlotWithoutProbeAndReadsTheKlvRecord) {
    vt::TempDir dir("direct");
    std::string text = dir.dir();
    text.pop_back();  // no separator: the library appends one
    pt::FolderText folder(text);
    const std::u16string input = pt::wide("/media/feed.ts");
    auto klv = std::make_unique<VontrixKlvParameter>();
    std::memset(klv.get(), 0, sizeof *klv);
    put(klv->max_rt_delay_text, "250");
    put(klv->audio_display_text, "1");
    put(klv->head_text, "4");
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_DirectDecoding(input.c_str(), folder.text, info.get(), klv.get()),
              VONTRIX_RESULT_OK);
    EXPECT_EQ(pt::narrow(folder.text), dir.dir());
    const std::string key = info->guid;
    EXPECT_EQ(key.size(), 36u);
    EXPECT_EQ(info->num_of_video_streams + info->num_of_audio_streams, 0) << "no probe";
    EXPECT_EQ(Vontrix_IsProjectOpened(key.c_str()), VONTRIX_RESULT_OK);
    uint32_t delay = 0;
    ASSERT_EQ(Vontrix_GetMaxRTDelay(key.c_str(), &delay), VONTRIX_RESULT_OK);
    EXPECT_EQ(delay, 250u);
    auto back = std::make_unique<VontrixKlvParameter>();
    ASSERT_EQ(Vontrix_GetKlv_Parameter(key.c_str(), back.get()), VONTRIX_RESULT_OK);
    EXPECT_EQ(back->head_value, 4);

    // Without a KLV record the delay stays unset; a second project gets its own key.
    auto second = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_DirectDecoding(input.c_str(), folder.text, second.get(), nullptr),
              VONTRIX_RESULT_OK);
    EXPECT_STRNE(second->guid, info->guid);
    EXPECT_EQ(Vontrix_Project_Terminate(second->guid), VONTRIX_RESULT_OK);
    EXPECT_EQ(Vontrix_Project_Terminate(key.c_str()), VONTRIX_RESULT_OK);

    const std::u16string empty;
    EXPECT_EQ(Vontrix_Project_DirectDecoding(empty.c_str(), folder.text, info.get(), nullptr),
              VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
    EXPECT_EQ(info->guid[0], 0);
}

}  // namespace
