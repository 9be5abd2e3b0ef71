// The worker program writes the picture checks' columns into "_video.bin" on the frames whose
// content raises them, and the same bytes whatever the performance priority (that is,
// whatever the number of analysis groups and threads).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WorkerVideoRun.h"
#include <vontrix/records.h>

namespace {

// Every picture check, and the checks that share their pool threads' groups.
const std::vector<int> kPictureChecks = {11, 12, 13, 14, 15, 16, 28, 33, 34,
                                         35, 37, 38, 39, 40, 41, 42, 43};

// Four runs of kRun frames of 352x288: a letter-boxed picture (36 black rows top and bottom),
// full colour bars, interlaced sideways motion of testsrc, coding noise on grey. Coded losslessly.
constexpr int kRun = 6;
constexpr int kFrames = 4 * kRun;

std::string pictureClip() {
    const std::string d = std::to_string(kRun / 25.0);
    const std::string sources =
        "testsrc2=s=352x216:r=25:d=" + d + ",pad=352:288:0:36[a];pal100bars=s=352x288:r=25:d=" + d +
        "[b];testsrc=s=352x288:r=50:d=" + d +
        ",scroll=h=0.02,tinterlace=mode=interleave_top[c];color=gray:s=352x288:r=25:d=" + d +
        ",noise=alls=40:allf=t[d];[a][b][c][d]concat=n=4,format=yuv420p[v]";
    return vt::makeMedia("pictures.mp4", "-filter_complex " + vt::shellQuote(sources) +
                                             " -map [v] -c:v libx264 -preset ultrafast -qp 0")
        .string();
}

std::vector<VontrixVideoFrameRecord> recordsOf(const std::string& bytes) {
    std::vector<VontrixVideoFrameRecord> r(bytes.size() / sizeof(VontrixVideoFrameRecord));
    std::memcpy(r.data(), bytes.data(), r.size() * sizeof(VontrixVideoFrameRecord));
    return r;
}

}  // namespace

TEST(WorkerPictureChecks, ColumnsLandOnTheirFramesAtEveryPerformancePriority) {
    wt::initLibrary();
    const std::string media = pictureClip();
    // Blanking counts luma below 80 / 4 = 20 at 8 bits: the pad colour is 16.
    auto blankingLevel = [](const std::string&, VontrixAnalysisSettings& s,
                            VontrixCheckSelection&) {
        s.qc_paramter_settings[QC_SETTING_BLANKING_LEVEL] = 80;
    };
    const std::string base = wt::runVideo(media, 1, kPictureChecks, blankingLevel);
    ASSERT_EQ(base.size(), kFrames * sizeof(VontrixVideoFrameRecord));
    for (int priority : {4, 8, 15})
        EXPECT_EQ(wt::runVideo(media, priority, kPictureChecks, blankingLevel), base)
            << "priority " << priority;

    const auto records = recordsOf(base);
    for (int n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        const int64_t* c = records[size_t(n)].columns;
        EXPECT_EQ(c[0], n);
        if (n < kRun) {
            EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_BLANKING_TOP], 36);
            EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_BLANKING_BOT], 36);
            EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_LETTER_BOX], 12);
        } else {
            EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_LETTER_BOX], 0);
        }
        // testsrc carries full bars as well.
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_TEST_PATTERN] == 100, n >= kRun && n < 3 * kRun);
        // Coding noise may comb a few rows by chance; the still pictures never do.
        if (n < 3 * kRun) {
            EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_INTERLACING] > 0, n >= 2 * kRun);
        }
        // Combs and coding noise both fill the high frequencies; flat bars do not.
        if (n >= kRun) {
            EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_NOISE] >= 50, n >= 2 * kRun);
        }
    }
}
