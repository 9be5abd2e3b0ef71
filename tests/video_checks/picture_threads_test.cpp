// The picture checks on the engine's pool threads: every spread of their check groups over
// analysis groups and threads gives the same columns, and the threads share nothing they
// write (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include <vontrix/records.h>

namespace {

// Picture checks, with DV and the noise checks in different check groups: the DCT noise step
// runs for both and must be written by one thread only.
const std::initializer_list<int> kPictureChecks = {11, 12, 13, 14, 15, 28, 33, 34,
                                                   35, 37, 38, 39, 40, 41, 42, 43};
const int kColumns[] = {11, 12, 13, 14, 15, 16, 28, 33, 34, 35, 37, 38, 39, 40, 41, 42, 43};

RawVideo movingBars() {
    return MakeRaw("moving.mkv",
                   "-f lavfi -i \"testsrc=s=352x288:r=50:d=0.64,scroll=h=0.02,"
                   "tinterlace=mode=interleave_top,pad=352:320:0:16,format=yuv420p\" -c:v ffv1",
                   "yuv420p", 352, 320);
}

EngineRun groupsOf(int groups, int threads) {
    EngineRun run;
    run.analysis_groups = groups;
    run.threads_per_group = threads;
    return run;
}

}  // namespace

TEST(PictureThreads, ColumnsDoNotDependOnGroupsAndThreads) {
    const RawVideo v = movingBars();
    ASSERT_EQ(v.frames.size(), 16u);
    EngineProjectSettings s = SettingsWith(kPictureChecks);
    s.blanking_black_level = 80;
    const auto base = RunEngine(v, s, groupsOf(1, 1));
    bool anyInterlaced = false, anyBlanking = false;
    for (const auto& f : base) {
        anyInterlaced |= f.columns[VONTRIX_VIDEO_CHECK_INTERLACING] > 0;
        anyBlanking |= f.columns[VONTRIX_VIDEO_CHECK_BLANKING_TOP] > 0;
    }
    EXPECT_TRUE(anyInterlaced);
    EXPECT_TRUE(anyBlanking);
    // DV alone still gives the noise columns that its sequence rule reads.
    const auto dvOnly = RunEngine(v, SettingsWith({12}), groupsOf(2, 3));
    for (const EngineRun& run : {groupsOf(2, 3), groupsOf(4, 7), groupsOf(8, 2)}) {
        SCOPED_TRACE(testing::Message()
                     << run.analysis_groups << " groups of " << run.threads_per_group);
        const auto r = RunEngine(v, s, run);
        ASSERT_EQ(r.size(), base.size());
        for (size_t n = 0; n < r.size(); ++n)
            for (int id : kColumns)
                EXPECT_EQ(r[n].columns[id], base[n].columns[id]) << n << "/" << id;
    }
    for (size_t n = 0; n < base.size(); ++n) {
        EXPECT_EQ(dvOnly[n].columns[VONTRIX_VIDEO_CHECK_NOISE],
                  base[n].columns[VONTRIX_VIDEO_CHECK_NOISE]);
        EXPECT_EQ(dvOnly[n].columns[VONTRIX_VIDEO_CHECK_RESERVED_6],
                  base[n].columns[VONTRIX_VIDEO_CHECK_RESERVED_6]);
    }
}
