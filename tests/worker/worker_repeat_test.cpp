// A 1080p clip analysed again and again, and at every thread setting: the video result file is
// the same bytes each time, and (in the ThreadSanitizer tree) the worker reports no data race,
// also while its last pictures are analysed after the decoder closed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "WorkerRun.h"

namespace {

const std::vector<int> kChecks{7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// Reports of a sanitizer in a worker go to files in this folder.
class SanitizerReports {
  public:
    SanitizerReports() : m_dir("sanitizer") {
        const std::string suppressions =
            std::string(VONTRIX_TEST_SOURCE_DIR) + "/tests/worker/ffmpeg_frame_threads.supp";
        setenv(
            "TSAN_OPTIONS",
            ("log_path=" + (m_dir / "report").string() + ":suppressions=" + suppressions).c_str(),
            1);
    }
    ~SanitizerReports() { unsetenv("TSAN_OPTIONS"); }
    std::string all() const {
        std::string out;
        for (const auto& e : vt::fs::directory_iterator(m_dir.path()))
            out += vt::readFile(e.path());
        return out;
    }

  private:
    vt::TempDir m_dir;
};

std::string videoBytes(const std::string& media, int run, int priority) {
    wt::RunRequest req;
    req.video_checks = kChecks;
    req.prepare = [priority](const std::string&, VontrixAnalysisSettings& s,
                             VontrixCheckSelection&) { s.performance_priority = priority; };
    auto r = wt::runWorker("hd" + std::to_string(run) + "_" + std::to_string(priority), media, req);
    EXPECT_TRUE(r->finished) << "run " << run << " priority " << priority;
    EXPECT_EQ(r->status.error, 0);
    return r->videoBytes();
}

TEST(RepeatedRuns, VideoResultsAreIdenticalAcrossRunsAndThreadSettings) {
    const auto media = vt::makeMedia(
        "hd.mp4",
        "-f lavfi -i testsrc2=s=1920x1080:r=25:d=0.32 -c:v libx264 -preset ultrafast -bf 2 "
        "-pix_fmt yuv420p");
    SanitizerReports reports;
    // Ten runs over six thread settings (one analysis thread up to eight groups of seven).
    const int priorities[10] = {1, 1, 1, 1, 1, 0, 2, 5, 8, 15};
    const std::string first = videoBytes(media.string(), 0, priorities[0]);
    ASSERT_EQ(first.size(), 8 * sizeof(VontrixVideoFrameRecord));
    for (int run = 1; run < 10; ++run)
        EXPECT_EQ(videoBytes(media.string(), run, priorities[run]), first)
            << "run " << run << " priority " << priorities[run];
    EXPECT_EQ(reports.all(), "");
}

}  // namespace
