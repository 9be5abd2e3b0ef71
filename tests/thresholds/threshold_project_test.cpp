// Threshold rules of a project in the shared table: adding, resetting (with chunk
// sub-projects) and evaluating frames given by value or read from the result files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ResultFiles.h"
#include "test_project.h"
#include "test_support.h"
#include "VontrixAPI.h"

namespace {

// Drives the threshold calls of the library interface against projects in the shared table, then
// reads the project slots directly to see what each call left there. The first test fills a rule
// block to its limit, dirties the counters and check words of a project and its chunk, resets the
// project and checks what was cleared, handed on or kept. The second evaluates single frames,
// first from values passed in, then from result files, which have to be created and written before
// a frame index can be looked up in them.
constexpr size_t kProcessesPerFile = 35540;
// Byte offset of the first chunk name in the decoding options; the next name starts 40 bytes
// later.
constexpr size_t kChunkGuids = 35572;

int32_t addRule(const char* key, const char* text, int32_t* entry = nullptr) {
    VontrixThresholdSetting s{};
    std::strncpy(s.rule, text, sizeof s.rule - 1);
    s.caller_value = 5;
    s.store_mode = 15;
    s.thumb_width = 160;
    s.thumb_height = 100;
    const int32_t r = Vontrix_SetThresholdsNEW(key, &s);
    // Copied out after a refusal too, so the number means something only when the result is 0.
    if (entry) *entry = s.entry_number;
    return r;
}

const VontrixThresholdBlock& rulesOf(vt::TestProject& p) {
    // Refers to the block inside the live slot, not a copy, so each read sees what the latest
    // library call wrote.
    return *reinterpret_cast<const VontrixThresholdBlock*>(p.slot().thresholds);
}

TEST(ThresholdProject, AddAndResetRules) {
    vt::TempDir dir("rules");
    vt::TestProject project("rules-main", dir.dir());
    ASSERT_TRUE(project.ok());
    project.setVideoSubGuid("rules-video");
    int32_t entry = 0;
    EXPECT_EQ(addRule("no-such-project", "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1"), 14);
    ASSERT_EQ(addRule("rules-video", "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1", &entry),
              0);  // by sub-stream key
    EXPECT_EQ(entry, 1);
    EXPECT_EQ(addRule(project.key(), "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>"), 35);
    // Starts at 1 because the rule added under the sub-stream key already takes entry 1 of this
    // same block: 1 + 319 = 320.
    for (int i = 1; i < 320; ++i)
        ASSERT_EQ(addRule(project.key(), "LOGGING:VONTRIX_VIDEO_PARAMETER_FREEZE;=,1", &entry), 0);
    EXPECT_EQ(entry, 320);
    EXPECT_EQ(addRule(project.key(), "LOGGING:VONTRIX_VIDEO_PARAMETER_FREEZE;=,1"), 54);
    EXPECT_EQ(rulesOf(project).entry_count, 320);

    // A chunked project resets its chunks' counters and hands them its check options.
    vt::TestProject chunk("rules-chunk-0", dir.dir());
    ASSERT_TRUE(chunk.ok());
    project.setOption(kProcessesPerFile, 2);
    std::strcpy(reinterpret_cast<char*>(project.slot().decoding_options) + kChunkGuids,
                "rules-chunk-0");
    // The second of the two chunks names no existing project; the reset below still has to return
    // 0.
    std::strcpy(reinterpret_cast<char*>(project.slot().decoding_options) + kChunkGuids + 40,
                "rules-gone");
    for (auto* s : {&project.slot(), &chunk.slot()}) {
        s->info.video_events[2] = 4;
        s->info.audio_events[0] = 3;
        s->info.event_total = 7;
        s->last_event_frame = 99;
    }
    project.setCheck(7 * 4, 1);                      // a check word stays
    // Byte 192 is the first one behind 48 check words of 4 bytes each.
    project.setCheck(192, 11);                       // rule state of the video half
    // Records of 116 bytes start at 8844 within the half, so number 143 starts at 8844 + 16588 =
    // 25432 and ends at 25548, exactly where the word set next begins. The two words together pin
    // the end of the cleared range.
    project.setCheck(27320 + 8844 + 116 * 143, 12);  // the last rule record of the audio half
    project.setCheck(27320 + 25548, 13);             // past the rule state: stays
    ASSERT_EQ(addRule(chunk.key(), "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1"), 0);

    ASSERT_EQ(Vontrix_ResetThresholds(project.key()), 0);
    EXPECT_EQ(rulesOf(project).entry_count, 0);
    EXPECT_EQ(rulesOf(project).rule_counter, 0);
    for (auto* s : {&project.slot(), &chunk.slot()}) {
        EXPECT_EQ(s->info.video_events[2], 0);
        EXPECT_EQ(s->info.audio_events[0], 0);
        EXPECT_EQ(s->info.event_total, 0);
        EXPECT_EQ(s->last_event_frame, -1);
        // The length covers both halves of 27320 bytes. For the chunk this shows that it received
        // the parent's options as they stand after clearing, including the words that stay.
        EXPECT_EQ(std::memcmp(s->analysis_options, project.slot().analysis_options, 54640), 0);
    }
    int32_t word = 0;
    std::memcpy(&word, project.slot().analysis_options + 7 * 4, 4);
    EXPECT_EQ(word, 1);
    std::memcpy(&word, project.slot().analysis_options + 192, 4);
    EXPECT_EQ(word, 0);
    std::memcpy(&word, project.slot().analysis_options + 27320 + 8844 + 116 * 143, 4);
    EXPECT_EQ(word, 0);
    std::memcpy(&word, project.slot().analysis_options + 27320 + 25548, 4);
    EXPECT_EQ(word, 13);
    EXPECT_EQ(rulesOf(chunk).entry_count, 1);  // a chunk's own rules stay

    ASSERT_EQ(addRule(project.key(), "WARNING:VONTRIX_VIDEO_PARAMETER_FREEZE;>,0", &entry), 0);
    EXPECT_EQ(entry, 1);
    // Number 1 again shows that the reset restarted the condition counter as well as the entry
    // count.
    EXPECT_EQ(rulesOf(project).entries[0].rules[0].rule_number, 1);
    EXPECT_EQ(Vontrix_ResetThresholds("no-such-project"), 14);

    // The second argument 1 selects the audio counters and the third is the level, used as index
    // into them.
    Vontrix_ResetEventCounter(project.key(), 1, 2);
    project.slot().info.audio_events[1] = 6;
    Vontrix_ResetEventCounter(project.key(), 1, 7);  // no such level: nothing
    EXPECT_EQ(project.slot().info.audio_events[1], 6);
    Vontrix_ResetEventCounter(project.key(), 1, 1);
    EXPECT_EQ(project.slot().info.audio_events[1], 0);
}

TEST(ThresholdProject, EvaluateValuesAndResultFiles) {
    vt::TempDir dir("evaluate");
    vt::TestProject project("rules-eval", dir.dir());
    ASSERT_TRUE(project.ok());
    project.setCheck(7 * 4, 1);
    ASSERT_EQ(addRule(project.key(), "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,=,5"), 0);
    ASSERT_EQ(addRule(project.key(), "ALARM:VONTRIX_AUDIO_PARAMETER_LOUDNESS_I;<,35"), 0);

    int64_t values[48] = {};
    values[7] = 60;
    int32_t hits[3] = {};
    // The fill values differ from anything expected below, so a cleared event list and an
    // untouched flag can be told apart.
    std::vector<uint8_t> events(3072, 0xEE);
    std::vector<int32_t> flags(320, -7);
    VontrixThumbRequest store{};
    // Black is 60, above 59, so the rule holds on this one frame although its duration part asks
    // for 5. The result is 1 because the rule carries a store mode.
    EXPECT_EQ(Vontrix_CheckThresholdsNew(project.key(), nullptr, values, 0, -1, hits, events.data(),
                                         flags.data(), &store, 0, 0),
              1);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], -7);  // audio rule not evaluated with selector 0
    EXPECT_EQ(hits[2], 1);
    EXPECT_EQ(store.mode, 15u);
    EXPECT_EQ(store.width, 160u);
    EXPECT_EQ(events, std::vector<uint8_t>(3072, 0));
    EXPECT_EQ(Vontrix_CheckThresholdsNew("no-such-project", nullptr, values, 0, -1, hits,
                                         events.data(), flags.data(), &store, 0, 0),
              14);

    // Values read from the result files by frame index.
    vontrix::worker::ResultRunInfo run;
    run.output_folder = dir.dir();
    run.project_key = project.key();
    vontrix::worker::VideoResultStream stream;
    stream.result_name = project.key();
    ASSERT_EQ(vontrix::worker::CreateVideoResultFiles(stream, run), 1);
    for (int64_t n = 0; n < 3; ++n) {
        VontrixVideoFrameRecord r{};
        r.columns[0] = n;
        // Only frame 1 exceeds the limit of 59, so reading a wrong record would change the
        // outcome.
        r.columns[7] = n == 1 ? 80 : 10;
        stream.push(r);
    }
    ASSERT_EQ(vontrix::worker::WriteVideoResults(stream, run, {}, {}, nullptr), 1);
    for (int64_t n : {0, 1, 2}) {
        int64_t index = n;
        // Refilled for each frame, so that a 0 proves the rule was examined and did not hold.
        std::fill(flags.begin(), flags.end(), -7);
        const int32_t r = Vontrix_CheckThresholdsNew(project.key(), &index, nullptr, 0, -1, hits,
                                                     events.data(), flags.data(), &store, 0, 0);
        EXPECT_EQ(r, n == 1 ? 1 : 0);
        EXPECT_EQ(flags[0], n == 1 ? 1 : 0);
        EXPECT_EQ(index, n);
    }
    // Three frames were written, so index 3 is the first one past the end: nothing holds and the
    // caller's index is set to 0.
    int64_t beyond = 3;
    EXPECT_EQ(Vontrix_CheckThresholdsNew(project.key(), &beyond, nullptr, 0, -1, hits,
                                         events.data(), flags.data(), &store, 0, 0),
              0);
    EXPECT_EQ(beyond, 0);
}

}  // namespace
