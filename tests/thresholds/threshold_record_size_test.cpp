// Evaluation for one frame reads no more of the caller's values than the record it passes:
// with selector 0x800 (every rule, one record read both ways) a 48-value video record that
// ends right before an unreadable page is read safely, its audio view zero past its end.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "VontrixAPI.h"
#include "test_support.h"

namespace {

// A record of `bytes` bytes that ends where an inaccessible page begins.
class GuardedRecord {
  public:
    explicit GuardedRecord(size_t bytes) : m_page(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* area =
            mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return;
        m_area = static_cast<uint8_t*>(area);
        mprotect(m_area + m_page, m_page, PROT_NONE);
        m_record = m_area + m_page - bytes;
    }
    ~GuardedRecord() {
        if (m_area) munmap(m_area, 2 * m_page);
    }
    int64_t* values() { return reinterpret_cast<int64_t*>(m_record); }

  private:
    size_t m_page;
    uint8_t* m_area = nullptr;
    uint8_t* m_record = nullptr;
};

TEST(ThresholdRecordSize, EveryRuleSelectorReadsOnlyTheVideoRecord) {
    vt::TempDir dir("sized");
    char16_t folder[300] = {};
    const std::string text = dir.path().string();
    std::copy(text.begin(), text.end(), folder);
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_Create(u"/media/clip.mp4", folder, info.get(), "sized", nullptr,
                                     nullptr, static_cast<int32_t>(DIRECT_DECODING)),
              0);
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    settings->analysis_mode = ANALYSE_VIDEO | ANALYSE_AUDIO | DIRECT_DECODING;
    VontrixCheckSelection selection{};
    selection.video[7] = 1;      // Blackness
    selection.audio_0_8[7] = 1;  // Loudness I
    ASSERT_EQ(Vontrix_Project_Init("sized", settings.get(), &selection, nullptr), 0);
    for (const char* rule : {"ALARM:VONTRIX_AUDIO_PARAMETER_LOUDNESS_I;<,35",
                             "WARNING:VONTRIX_VIDEO_PARAMETER_BLACK;>,50"}) {
        VontrixThresholdSetting setting{};
        std::strncpy(setting.rule, rule, sizeof setting.rule - 1);
        ASSERT_EQ(Vontrix_SetThresholdsNEW("sized", &setting), 0) << rule;
    }

    GuardedRecord record(VONTRIX_VIDEO_CHECKS * sizeof(int64_t));
    ASSERT_NE(record.values(), nullptr);
    for (int i = 0; i < VONTRIX_VIDEO_CHECKS; ++i) record.values()[i] = 0;
    record.values()[3] = 16;  // read as a channel count by the audio view: all 16 blocks
    record.values()[7] = 60;  // Blackness above 50
    int32_t hits[3] = {};
    std::vector<int32_t> flags(VONTRIX_MAX_THRESHOLD_ENTRIES, -7);
    std::vector<uint8_t> events(VONTRIX_THRESHOLD_EVENT_LIST_BYTES);
    VontrixThumbRequest store{};
    // Selector 0x400 selects no rule but reads both kinds as well.
    Vontrix_CheckThresholdsNew("sized", nullptr, record.values(), VONTRIX_THRESHOLD_BOTH, -1, hits,
                               events.data(), flags.data(), &store, 0, 0);
    Vontrix_CheckThresholdsNew("sized", nullptr, record.values(), VONTRIX_THRESHOLD_ALL, -1, hits,
                               events.data(), flags.data(), &store, 0, 0);
    EXPECT_NE(flags[0], -7) << "the audio rule is examined";
    EXPECT_EQ(flags[1], 1) << "the video rule holds on the frame";
    EXPECT_EQ(hits[1], 1) << hits[0] << " " << hits[2];
    EXPECT_EQ(Vontrix_Project_Terminate("sized"), 0);
}

}  // namespace
