// Thread groups and the engine copies they work with: the spread of checks over threads,
// stop and collect, results that do not depend on the number of threads, GPU mode words
// without a GPU, and pictures that change size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "AnalysisThreadGroup.h"
#include "EngineHarness.h"
#include "ReferenceChecks.h"
#include "WideLoops.h"

namespace {

RawVideo clip(int w, int h, const std::string& name) {
    return MakeRaw(name,
                   "-f lavfi -i \"testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                       ":r=25:d=0.48,format=yuv420p\" -c:v ffv1",
                   "yuv420p", w, h);
}

const std::initializer_list<int> kAll = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// Check groups each thread of the group got, by the mode words of its engine copy.
std::vector<std::vector<int>> groupsPerThread(const AnalysisThreadGroup& g) {
    std::vector<std::vector<int>> out(size_t(g.thread_count));
    for (int t = 0; t < g.thread_count; ++t)
        for (int grp = 1; grp < kCheckGroups; ++grp)
            for (int id = 0; id < 48; ++id)
                if (CheckGroupOf(id) == grp && g.workers[t]->engine.m_modes[id]) {
                    out[size_t(t)].push_back(grp);
                    break;
                }
    return out;
}

}  // namespace

TEST(ThreadGroups, SelectedCheckGroupsAreSpreadOverTheThreads) {
    struct Case {
        std::vector<int> ids;
        int threads;
        std::vector<std::vector<int>> expected;
    };
    const Case cases[] = {
        // eight used groups over six threads: threads 4 and 5 get two each
        {{7, 38, 9, 15, 8, 36, 34, 28}, 6, {{1}, {2}, {3}, {4}, {5, 6}, {7, 8}}},
        // fewer groups than threads: the first threads get nothing
        {{7, 8}, 4, {{}, {}, {1}, {5}}},
        // one thread runs every selected check
        {{7, 8, 9, 30}, 1, {{1, 3, 5}}},
    };
    for (const Case& c : cases) {
        EngineProjectSettings s;
        for (int id : c.ids) s.video_modes[id] = 1;
        CpuGpuAnalyzer e;
        e.SetupCheckModes(s, false);
        AnalysisThreadGroup g;
        g.thread_count = c.threads;
        ASSERT_EQ(CreateAnalysisGroupThreads(g, e), 0);
        EXPECT_EQ(groupsPerThread(g), c.expected);
        // Every selected check runs exactly once.
        for (int id = 0; id < 48; ++id) {
            int sum = 0;
            for (int t = 0; t < c.threads; ++t) sum += g.workers[t]->engine.m_modes[id];
            EXPECT_EQ(sum, e.m_modes[id]) << id;
        }
    }
}

TEST(ThreadGroups, StoppedWorkersAreNotWaitedFor) {
    CpuGpuAnalyzer e;
    AnalysisSlotTable slots;
    e.m_slots = &slots;
    AnalysisThreadGroup g;
    g.thread_count = 3;
    CreatePreprocessingGroupThreads(g, e);
    StartGroup(g, 2);
    bool all = false;
    EXPECT_EQ(CollectGroup(g, &all), 2);
    EXPECT_TRUE(all);
    StopGroup(g);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CollectGroup(g, &all), 2);
    EXPECT_FALSE(all);
    // A stopped worker is never waited for, where waiting would never end; the bound leaves
    // room for a loaded machine running this under ThreadSanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(ThreadGroups, ResultsDoNotDependOnGroupsOrThreads) {
    RawVideo v = clip(320, 180, "threads.mkv");
    ASSERT_EQ(v.frames.size(), 12u);
    EngineProjectSettings s = SettingsWith(kAll);
    auto base = RunEngine(
        v, s,
        EngineRun{.analysis_groups = 1, .threads_per_group = 1, .preprocessing_threads_cap = 3});
    for (EngineRun run :
         {EngineRun{.analysis_groups = 1, .threads_per_group = 2, .preprocessing_threads_cap = 1},
          EngineRun{.analysis_groups = 2, .threads_per_group = 3, .preprocessing_threads_cap = 2},
          EngineRun{.analysis_groups = 4, .threads_per_group = 6, .preprocessing_threads_cap = 3},
          EngineRun{
              .analysis_groups = 6, .threads_per_group = 7, .preprocessing_threads_cap = 3}}) {
        auto r = RunEngine(v, s, run);
        ASSERT_EQ(r.size(), base.size());
        for (size_t n = 0; n < r.size(); ++n)
            EXPECT_EQ(std::memcmp(r[n].columns, base[n].columns, sizeof base[n].columns), 0)
                << run.analysis_groups << "x" << run.threads_per_group << " frame " << n;
    }
}

// Every result of every check is the same whether the processor's wide loops or the plain ones
// make the planes they read, with tables of both colour spaces.
TEST(ThreadGroups, ResultsDoNotDependOnTheProcessorsVectorWidth) {
    RawVideo v = clip(320, 180, "threads.mkv");
    // The picture checks (gamut, test pattern, DCT noise, ...) too: they read the planes.
    EngineProjectSettings s =
        SettingsWith({7,  8,  9,  10, 11, 12, 13, 14, 15, 19, 20, 21, 22, 23, 24,
                      25, 26, 28, 29, 30, 33, 34, 35, 37, 38, 39, 40, 41, 42, 43});
    for (int space : {0, 1}) {
        EngineRun run{1, 2, 3, ""};
        run.colour_space = space;
        auto wide = RunEngine(v, s, run);
        VqaForcePlainLoops(true);
        auto plain = RunEngine(v, s, run);
        VqaForcePlainLoops(false);
        ASSERT_EQ(wide.size(), plain.size());
        ASSERT_FALSE(wide.empty());
        for (size_t n = 0; n < wide.size(); ++n)
            EXPECT_EQ(std::memcmp(wide[n].columns, plain[n].columns, sizeof wide[n].columns), 0)
                << "colour space " << space << " frame " << n;
    }
}

TEST(ThreadGroups, GpuModeWordsWithoutAGpuRunOnTheCpu) {
    RawVideo v = clip(320, 180, "threads.mkv");
    EngineProjectSettings cpu = SettingsWith(kAll, 1), gpu = SettingsWith(kAll, 2);
    CpuGpuAnalyzer e;
    e.SetupCheckModes(gpu, false);
    EXPECT_EQ(e.m_checks_on_gpu, 0);
    for (int id : kAll) EXPECT_EQ(e.ModeWord(id), 1) << id;
    AnalysisThreadGroup g;
    g.thread_count = 2;
    CreateAnalysisGroupThreads(g, e);
    for (int grp = 0; grp < kCheckGroups; ++grp) EXPECT_EQ(g.gpu_flags[grp], 0);

    auto a = RunEngine(v, cpu), b = RunEngine(v, gpu);
    for (size_t n = 0; n < a.size(); ++n)
        EXPECT_EQ(std::memcmp(a[n].columns, b[n].columns, sizeof a[n].columns), 0) << n;
}

TEST(ThreadGroups, APictureSizeChangeRemakesTheSlotBuffers) {
    RawVideo big = clip(320, 180, "threads.mkv");
    RawVideo small = clip(176, 144, "small.mkv");
    auto slots = std::make_unique<AnalysisSlotTable>();
    CpuGpuAnalyzer e;
    EngineProjectSettings s = SettingsWith(kAll);
    e.SetupCheckModes(s, false);
    e.SelectPreprocessingSteps(s);
    e.SetEngineSettings(s, slots.get(), ColorLookupView{}, 8);
    AnalysisThreadGroup g;
    g.thread_count = 2;
    CreateAnalysisGroupThreads(g, e);
    // Slot 0 takes a big picture, then a small one, then a big one again.
    const RawVideo* seq[] = {&big, &small, &big};
    int frame = 0;
    for (const RawVideo* v : seq) {
        EnginePicture p = v->picture(3);
        p.frame_number = frame++;
        ASSERT_GE(e.TakePictureIntoSlot(p, 0), 0.0);
        EXPECT_EQ(slots->slots[0].analysis.geo.width, v->width);
        EXPECT_EQ(slots->slots[0].blocking_map.geo.width, (v->width + 7) / 8);
        StartGroup(g, 0);
        bool all = false;
        CollectGroup(g, &all);
        ReferenceColumns ref = ReferenceFor(*v, 3);
        for (int id : {7, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26})
            EXPECT_EQ(slots->slots[0].result.columns[id], ref.col[id]) << v->width << " " << id;
    }
}

TEST(ThreadGroups, WorkerCopiesShareTheSlotsAndOwnTheirModes) {
    CpuGpuAnalyzer e;
    AnalysisSlotTable slots;
    e.m_slots = &slots;
    e.m_modes[7] = 1;
    e.m_ebu103_table.assign(10, 1.0f);
    CpuGpuAnalyzer copy(e);
    EXPECT_EQ(copy.m_slots, &slots);
    EXPECT_EQ(copy.m_dct.get(), e.m_dct.get());
    EXPECT_EQ(copy.m_gpu_lock.get(), e.m_gpu_lock.get());
    EXPECT_TRUE(copy.m_ebu103_table.empty());
    copy.m_modes[7] = 0;
    EXPECT_EQ(e.m_modes[7], 1);
}
