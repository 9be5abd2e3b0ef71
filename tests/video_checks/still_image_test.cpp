// Still images against reference pictures and the difference-frame measure: a PNG of one frame
// (made by ffmpeg) scores 100 at that frame only; DiffFrames on known DC pictures and on a clip
// with one changed frame.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "checks/DiffFrameCheck.h"
#include "checks/StillImageCheck.h"

namespace {

constexpr int kStill = VONTRIX_VIDEO_CHECK_STILL_IMAGES, kDiff = VONTRIX_VIDEO_CHECK_DIFF_FRAMES;

// Reference 0 sits in the top byte and reference 7 in the lowest, so reference 1 is read by
// shifting right by 48 bits; the mask drops the scores above it.
int scoreOf(int64_t column, int reference) {
    return int((uint64_t(column) >> (8 * (7 - reference))) & 0xff);
}

// Splits the first frame into three planes of equal size, so the video must be decoded as yuv444p:
// subsampled chroma would leave fewer than 3 * width * height bytes to copy. A video without
// frames returns before `loaded` is set.
StillImagePlanes planesOf(const RawVideo& v) {
    StillImagePlanes p;
    if (v.frames.empty()) return p;
    const size_t plane = size_t(v.width) * size_t(v.height);
    const std::vector<uint8_t>& f = v.frames[0];
    p.y.assign(f.begin(), f.begin() + long(plane));
    p.cb.assign(f.begin() + long(plane), f.begin() + long(2 * plane));
    p.cr.assign(f.begin() + long(2 * plane), f.begin() + long(3 * plane));
    p.loaded = true;
    return p;
}

}  // namespace

TEST(StillImage, ScoreTableAndPacking) {
    struct Case {
        int d, score;
    };
    // Distances 0 and 1 both score 100, and from 34 on the score stays at 0.
    for (const Case& c : {Case{0, 100}, Case{1, 100}, Case{2, 99}, Case{16, 72}, Case{33, 5},
                          Case{34, 0}, Case{99, 0}})
        EXPECT_EQ(StillImageScore(c.d), c.score) << c.d;
    const int scores[3] = {100, 7, 55};
    // 100, 7 and 55 are 0x64, 0x07 and 0x37, packed from the top byte down; places without a score
    // stay 0.
    EXPECT_EQ(uint64_t(PackStillImageScores(scores, 3)), 0x6407370000000000ull);
    EXPECT_EQ(PackStillImageScores(scores, 1), int64_t(0x6400000000000000ull));

    // Fewer than 3 DC rows: nothing is compared and a loaded reference scores 100.
    std::vector<uint8_t> row(10, 16);
    PlaneView pic[3] = {
        {row.data(), 10, 10, 2, 1}, {row.data(), 10, 10, 2, 1}, {row.data(), 10, 10, 2, 1}};
    StillImageReference ref;
    ref.loaded = true;
    ref.width = 10;
    ref.height = 2;
    // 200 against the picture's 16 would be far apart if compared, so a score of 100 shows that
    // the comparison was skipped.
    for (auto& p : ref.dc) p.assign(20, 200);
    EXPECT_EQ(StillImageScore(StillImageDistance(pic, ref)), 100);
}

TEST(StillImage, ReferenceOfFrameFiftyScoresOnlyThere) {
    const vt::fs::path media = vt::makeMedia(
        "still_src.mkv", "-f lavfi -i \"testsrc2=s=320x240:r=25:d=2.4,format=yuv420p\" -c:v ffv1");
    const vt::fs::path png = vt::workDir() / "still_frame50.png";
    // select counts frames from 0, so the PNG matches r[50]; the backslash keeps the comma from
    // ending the filter.
    vt::CommandResult made = vt::run(
        "ffmpeg -hide_banner -loglevel error -nostdin -y -i " + vt::shellQuote(media.string()) +
        " -vf \"select=eq(n\\,50)\" -frames:v 1 " + vt::shellQuote(png.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    RawVideo v = DecodeRaw(media, "yuv420p", 320, 240);
    ASSERT_EQ(v.frames.size(), 60u);
    // The order of still_images fixes the byte each reference's score is read from below.
    EngineRun run;
    run.still_images.push_back(planesOf(DecodeRaw(png, "yuv444p", 320, 240)));
    run.still_images.emplace_back();  // a reference that did not load
    run.still_images.push_back(
        planesOf(GeqClip("still_black.mkv", "lum=16:cb=128:cr=128", 0.04, "yuv444p")));
    run.analysis_groups = 2;
    EngineProjectSettings s = SettingsWith({kStill});
    s.still_image_check = true;
    std::vector<VqaFrameResult> r = RunEngine(v, s, run);
    for (int n = 0; n < 60; ++n) {
        const int64_t c = r[size_t(n)].columns[kStill];
        if (n == 50)
            EXPECT_EQ(scoreOf(c, 0), 100);
        else
            EXPECT_LT(scoreOf(c, 0), 90) << n;
        // An unloaded reference scores 0 even on frame 50.
        EXPECT_EQ(scoreOf(c, 1), 0);
        EXPECT_EQ(scoreOf(c, 2), 0) << n;     // the pattern is far from black
        EXPECT_EQ(c & 0xffffffffff, 0) << n;  // no references beyond the third
    }
}

TEST(DiffFrames, BrightestBlockAgainstTheMeanAboveBlack) {
    struct Case {
        const char* name;
        std::vector<uint8_t> blocks;
        int64_t expected;
    };
    // 251 scales to 100 and 100 to 84 * 100 / 235, about 36; their mean is 68, so black blocks
    // stay out of it. A single bright block equals its own mean and gives 0.
    const Case cases[] = {
        {"black", {16, 16, 16, 16}, 0},
        {"one bright block", {16, 16, 251, 16}, 0},
        {"two blocks", {251, 16, 100, 16}, 100 - 68},
        {"near black", {17, 15, 16, 16}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiffFramesOf(PlaneView{c.blocks.data(), 2, 2, 2, 1}), c.expected) << c.name;
}

TEST(DiffFrames, OneChangedFrameStandsOut) {
    RawVideo v = GeqClip("diff_one.mkv",
                         "lum='if(eq(N,5)*lt(Y,64),if(lt(X,64),235,if(lt(X,128),126,16)),16)':"
                         "cb=128:cr=128",
                         0.4, "yuv420p");
    EngineRun run;
    run.analysis_groups = 2;
    std::vector<VqaFrameResult> r = RunEngine(v, SettingsWith({kDiff}), run);
    // 235 scales to 93 and 126 to about 47, over equally wide areas, so the mean is 70. Frame 6 is
    // black again and gives 0, although it differs from frame 5: the measure rates the picture
    // itself.
    for (int n = 0; n < 10; ++n) EXPECT_EQ(r[size_t(n)].columns[kDiff], n == 5 ? 93 - 70 : 0) << n;
}
