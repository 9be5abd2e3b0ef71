// The worker program VontrixConsole runs the video checks over a clip: one record per frame in
// "_video.bin", in picture order, and the same bytes whatever the performance priority (that
// is, whatever the number of analysis groups and threads); threshold events store the images
// of the frames they begin on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "RunsClip.h"
#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "WorkerVideoRun.h"

namespace {

const int kChecks[] = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// The runs clip, losslessly coded as the worker meets it most often.
std::string runsClip() {
    return makeRunsClip("runs.mp4", "-c:v libx264 -preset ultrafast -qp 0").string();
}

std::string runVideo(const std::string& media, int priority, const wt::PrepareVideo& prepare = {},
                     const wt::InspectVideo& inspect = {}) {
    return wt::runVideo(media, priority, {std::begin(kChecks), std::end(kChecks)}, prepare,
                        inspect);
}

}  // namespace

TEST(WorkerVideo, VideoResultsAreTheSameAtEveryPerformancePriority) {
    wt::initLibrary();
    const std::string media = runsClip();
    std::string base = runVideo(media, 1);
    ASSERT_EQ(base.size(), 40u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(40);
    std::memcpy(records.data(), base.data(), base.size());
    for (int64_t n = 0; n < 40; ++n) EXPECT_EQ(records[size_t(n)].columns[0], n);
    for (int priority : {4, 8, 15})
        EXPECT_EQ(runVideo(media, priority), base) << "priority " << priority;

    // Black and frozen runs on their own frames (lossless clip: the engine's known values).
    bool analysed = false;
    for (const auto& r : records) analysed |= r.columns[20] != 0;
    ASSERT_TRUE(analysed) << "the worker handed no converted pictures to the checks";
    for (int n = 0; n < 40; ++n) {
        const int64_t* c = records[size_t(n)].columns;
        bool black = n >= 10 && n < 20;
        bool frozen = (n >= 11 && n < 20) || n >= 30;
        EXPECT_EQ(c[7], black ? 70 : 0) << n;
        EXPECT_EQ(c[8] == 100, frozen) << n;
        if (black) EXPECT_EQ(c[19], 64) << n;
        if (frozen) EXPECT_EQ(c[29], 0) << n;
    }
}

TEST(WorkerVideo, ThresholdEventsStoreTheirFirstFramesUpToTheLimit) {
    wt::initLibrary();
    // Black holds on 10-19 (one event from 10), Freeze on 11-19 and 30-39 (events from 11 and 30).
    // With a limit of two event frames the third event stores nothing; without an interval
    // there are no runtime thumbnails.
    std::set<std::string> images;
    runVideo(
        runsClip(), 1,
        [](const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
            sel.max_event_frames = 2;
            sel.runtime_thumb_interval = 0;
            const struct {
                const char* rule;
                int32_t mode;
            } rules[] = {
                {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,50",
                 VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB},
                {"WARNING:VONTRIX_VIDEO_PARAMETER_FREEZE;>,90",
                 VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB},
            };
            for (const auto& r : rules) {
                VontrixThresholdSetting setting{};
                setting.store_mode = r.mode;
                std::strncpy(setting.rule, r.rule, sizeof setting.rule - 1);
                ASSERT_EQ(Vontrix_SetThresholdsNEW(key.c_str(), &setting), 0) << r.rule;
            }
        },
        [&](const std::string& folder, const std::string& guid) {
            ASSERT_FALSE(guid.empty());
            for (const auto& item : vt::fs::directory_iterator(folder)) {
                const std::string name = item.path().filename().string();
                if (name.starts_with(guid + "_") &&
                    (name.ends_with(".bmp") || name.ends_with(".jpg")))
                    images.insert(name.substr(guid.size()));
            }
        });
    const std::set<std::string> expected{
        "_0000000000000010_Frame.bmp", "_0000000000000010_Thumb.bmp", "_0000000000000011_Frame.bmp",
        "_0000000000000011_Thumb.bmp"};
    EXPECT_EQ(images, expected);
}
