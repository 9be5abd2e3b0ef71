// The worker program VontrixConsole runs the video checks over a clip: one record per frame in
// "_video.bin", in picture order, and the same bytes whatever the performance priority (that
// is, whatever the number of analysis groups and threads).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"

namespace {

const int kChecks[] = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// Runs a project over `media` at a performance priority; the bytes of its video result file.
std::string runVideo(const std::string& media, int priority, std::string* folderOut = nullptr) {
    vt::TempDir dir("prio" + std::to_string(priority));
    wt::Project p = wt::createProject(media, dir, "video" + std::to_string(priority));
    EXPECT_EQ(p.create_result, 0);
    VontrixAnalysisSettings s = wt::analysisSettings(p, ANALYSE_VIDEO);
    s.performance_priority = priority;
    VontrixCheckSelection sel;
    std::memset(&sel, 0, sizeof sel);
    for (int id : kChecks) sel.video[id] = 1;
    sel.luma_headroom_level = 966;
    sel.luma_footroom_level = 55;
    sel.chroma_headroom_level = 474;
    EXPECT_EQ(Vontrix_Project_Init(p.key.c_str(), &s, &sel, nullptr), 0);
    EXPECT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    VontrixProjectInfo status{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
        Vontrix_GetStatus(p.key.c_str(), &status);
        if (status.is_finished || (status.is_running == 0 && status.error)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(status.is_finished) << "priority " << priority;
    Vontrix_Project_Terminate(p.key.c_str());
    std::string guid(s.video_sub_guid, strnlen(s.video_sub_guid, 40));
    if (folderOut) *folderOut = dir.dir();
    return vt::readFile(dir.dir() + guid + "_video.bin");
}

}  // namespace

TEST(WorkerVideo, VideoResultsAreTheSameAtEveryPerformancePriority) {
    wt::initLibrary();
    // 10 frames of test pattern, 10 black, 10 of test pattern held for 10 more.
    std::string media = vt::makeMedia(
        "runs.mp4",
        "-filter_complex \"testsrc2=s=320x240:r=25:d=0.4[a];color=black:s=320x240:r=25:d=0.4[b];"
        "testsrc2=s=320x240:r=25:d=0.4,tpad=stop_mode=clone:stop=10[c];"
        "[a][b][c]concat=n=3,format=yuv420p[v]\" -map \"[v]\" -c:v libx264 -preset ultrafast -qp 0")
                            .string();
    std::string base = runVideo(media, 1);
    ASSERT_EQ(base.size(), 40u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(40);
    std::memcpy(records.data(), base.data(), base.size());
    for (int64_t n = 0; n < 40; ++n) EXPECT_EQ(records[size_t(n)].columns[0], n);
    for (int priority : {4, 8, 15}) EXPECT_EQ(runVideo(media, priority), base) << "priority " << priority;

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
