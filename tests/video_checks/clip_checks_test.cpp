// Check columns on clips made by ffmpeg: black and frozen runs, level ramps, coding blocks
// and blur land on the expected frames, agree with ffmpeg's own detectors where those
// measure the same thing, and equal the straightforward reference version bit for bit.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "EngineHarness.h"
#include "ReferenceChecks.h"
#include "RunsClip.h"

namespace {

// Generates clips with ffmpeg, decodes them to raw pictures and runs the engine over them with one
// common set of checks. The columns are then judged by known frame positions, by the log of an
// ffmpeg filter, or by comparing averages of two clips that differ in one property. Most tests
// finish with expectEqualToReference, which computes each frame again with ReferenceFor. The last
// test looks at the timing log instead of the columns.
const std::initializer_list<int> kEngineChecks = {7,  8,  9,  10, 19, 20, 21,
                                                  22, 23, 24, 25, 26, 29, 30};
// The same numbers again as an array: a check's id is also the index of its column.
const int kCheckedColumns[] = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

vt::fs::path runsClip() { return makeRunsClip("runs.mkv", "-c:v ffv1"); }

// Collects the number after each "key:" in the log, in the order of appearance: "black_start:0.4"
// yields 0.4. The key goes into the pattern unescaped, so it must not contain regex characters.
// Without a match the result is empty, which is why callers test the size before indexing.
std::vector<double> tagTimes(const std::string& log, const std::string& key) {
    std::vector<double> times;
    std::regex re(key + R"(:\s*([0-9.]+))");
    for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it)
        times.push_back(std::stod((*it)[1]));
    return times;
}

// Frame number at 25 frames per second. The added 0.5 rounds to the nearest frame: 1.1599 s is
// 28.9975 frames and gives 29, where plain truncation would give 28.
int frameAt(double seconds) { return int(seconds * 25 + 0.5); }

// ASSERT stops only this helper, at the first column that differs, and the calling test goes on.
// ASSERT needs a function that returns void.
void expectEqualToReference(const RawVideo& v, const std::vector<VqaFrameResult>& got,
                            const std::string& what) {
    ASSERT_EQ(got.size(), v.frames.size());
    for (size_t n = 0; n < got.size(); ++n) {
        ReferenceColumns ref = ReferenceFor(v, int(n));
        for (int id : kCheckedColumns)
            ASSERT_EQ(got[n].columns[id], ref.col[id])
                << what << " frame " << n << " column " << id;
    }
}

double average(const std::vector<VqaFrameResult>& r, int id) {
    double s = 0;
    for (const auto& f : r) s += double(f.columns[id]);
    return r.empty() ? 0 : s / double(r.size());
}

}  // namespace

TEST(ClipChecks, BlackAndFrozenRunsLandOnTheirFramesAndAgreeWithFfmpeg) {
    vt::fs::path clip = runsClip();
    RawVideo v = DecodeRaw(clip, "yuv420p", 320, 240);
    ASSERT_EQ(v.frames.size(), 40u);
    auto r = RunEngine(v, SettingsWith(kEngineChecks));

    std::set<int> black, frozen;
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(r[size_t(n)].columns[0], n);
        if (r[size_t(n)].columns[7] > 0) black.insert(n);
        if (r[size_t(n)].columns[8] == 100) frozen.insert(n);
    }
    std::set<int> wantBlack, wantFrozen;
    for (int n = 10; n < 20; ++n) wantBlack.insert(n);
    // Frame 10 is black but differs from frame 9, so the frozen run starts one frame after the
    // black one.
    for (int n = 11; n < 20; ++n) wantFrozen.insert(n);
    for (int n = 30; n < 40; ++n) wantFrozen.insert(n);
    EXPECT_EQ(black, wantBlack);
    EXPECT_EQ(frozen, wantFrozen);
    for (int n : wantBlack) {
        EXPECT_EQ(r[size_t(n)].columns[7], 70) << n;  // luma 16 everywhere
        EXPECT_EQ(r[size_t(n)].columns[19], 64) << n;
        EXPECT_EQ(r[size_t(n)].columns[26], 0) << n;
    }
    // A repeated picture has no differences at all, so its temporal complexity is 0 too.
    for (int n : wantFrozen) EXPECT_EQ(r[size_t(n)].columns[29], 0) << n;

    // ffmpeg's black detector: one run, the same frames.
    std::string log = FfmpegFilterLog(clip, "blackdetect=d=0:pic_th=0.98:pix_th=0.1");
    auto starts = tagTimes(log, "black_start"), ends = tagTimes(log, "black_end");
    ASSERT_EQ(starts.size(), 1u) << log;
    ASSERT_EQ(ends.size(), 1u) << log;
    EXPECT_EQ(frameAt(starts[0]), *wantBlack.begin());
    // black_end is the time of the first picture after the run, hence the last black frame plus
    // one.
    EXPECT_EQ(frameAt(ends[0]), *wantBlack.rbegin() + 1);

    // ffmpeg's freeze detector starts a run at the picture the others repeat.
    log = FfmpegFilterLog(clip, "freezedetect=n=-60dB:d=0.1");
    starts = tagTimes(log, "freeze_start");
    ASSERT_EQ(starts.size(), 2u) << log;
    EXPECT_EQ(frameAt(starts[0]), 10);
    EXPECT_EQ(frameAt(starts[1]), 29);
    ends = tagTimes(log, "freeze_end");
    // The second run lasts until the clip ends, so an end is required only for the first.
    ASSERT_GE(ends.size(), 1u) << log;
    EXPECT_EQ(frameAt(ends[0]), 20);

    expectEqualToReference(v, r, "runs");
}

TEST(ClipChecks, LevelRampsAgreeWithSignalstats) {
    struct Case {
        const char* name;
        const char* pixFmt;
        const char* lum;
        int64_t superBlack, headroom;  // percent of the picture
    };
    // Full range 0..255 (13 codes below 13, 14 above 241), limited 16..235 (none), and a
    // 10-bit full range ramp 0..1020 in steps of 4.
    const Case cases[] = {
        {"full8.mkv", "yuv444p", "X", 5, 5},
        {"limited8.mkv", "yuv444p", "16+X*219/255", 0, 0},
        {"full10.mkv", "yuv444p10le", "X*4", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neutral chroma for the depth, so column 22 must stay 0.
        std::string chroma = std::string(c.pixFmt) == "yuv444p" ? "128" : "512";
        vt::fs::path clip = vt::makeMedia(
            c.name, std::string("-f lavfi -i \"nullsrc=s=256x64:r=25:d=0.12,format=") + c.pixFmt +
                        ",geq=lum='" + c.lum + "':cb=" + chroma + ":cr=" + chroma + "\" -c:v ffv1");
        RawVideo v = DecodeRaw(clip, c.pixFmt, 256, 64);
        ASSERT_EQ(v.frames.size(), 3u);
        auto r = RunEngine(v, SettingsWith(kEngineChecks));

        std::string log = FfmpegFilterLog(clip,
                                          "signalstats,metadata=print:key=lavfi.signalstats.YMIN,"
                                          "metadata=print:key=lavfi.signalstats.YMAX");
        // Only the first value in the log is read. That is enough, because the ramp does not
        // depend on the frame number and the pictures are all alike.
        std::regex minRe(R"(lavfi\.signalstats\.YMIN=([0-9]+))"),
            maxRe(R"(lavfi\.signalstats\.YMAX=([0-9]+))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, minRe)) << log;
        int64_t fmin = std::stoll(m[1]);
        ASSERT_TRUE(std::regex_search(log, m, maxRe)) << log;
        int64_t fmax = std::stoll(m[1]);
        // signalstats reports codes in the clip's own depth, so 8-bit values are multiplied by 4
        // to match the columns.
        const int64_t scale =
            std::string(c.pixFmt) == "yuv444p" ? 4 : 1;  // columns on a 10-bit scale
        for (const auto& f : r) {
            EXPECT_EQ(f.columns[19], fmin * scale);
            EXPECT_EQ(f.columns[20], fmax * scale);
            EXPECT_EQ(f.columns[23], c.superBlack);
            EXPECT_EQ(f.columns[24], c.headroom);
            EXPECT_EQ(f.columns[22], 0);
        }
        expectEqualToReference(v, r, c.name);
    }
}

TEST(ClipChecks, CoarseQuantisationRaisesBlockiness) {
    // Minimum, maximum and requested quantiser are the same number, so the encoder has no room to
    // vary it and the two clips differ in nothing else.
    auto clip = [](int q) {
        return vt::makeMedia("mpeg2_q" + std::to_string(q) + ".mpg",
                             "-f lavfi -i testsrc2=s=640x360:r=25:d=0.6 -c:v mpeg2video -qmin " +
                                 std::to_string(q) + " -qmax " + std::to_string(q) + " -q:v " +
                                 std::to_string(q) + " -g 12");
    };
    RawVideo fine = DecodeRaw(clip(2), "yuv420p", 640, 360);
    RawVideo coarse = DecodeRaw(clip(31), "yuv420p", 640, 360);
    ASSERT_EQ(fine.frames.size(), 15u);
    ASSERT_EQ(coarse.frames.size(), 15u);
    auto rf = RunEngine(fine, SettingsWith(kEngineChecks));
    auto rc = RunEngine(coarse, SettingsWith(kEngineChecks));
    // The added 5 keeps the test meaningful if the fine clip averages 0: the coarse one must then
    // still exceed 5.
    EXPECT_GT(average(rc, 9), 2 * average(rf, 9) + 5) << average(rc, 9) << " vs " << average(rf, 9);
    EXPECT_LT(average(rc, 30), average(rf, 30));
    expectEqualToReference(coarse, rc, "mpeg2 q31");
}

TEST(ClipChecks, BlurRaisesBlurriness) {
    // The quotation mark stays open on purpose: each use below appends its filters and then closes
    // it.
    const std::string src = "-f lavfi -i \"testsrc2=s=640x360:r=25:d=0.4";
    RawVideo sharp =
        DecodeRaw(vt::makeMedia("sharp.mkv", src + "\" -c:v ffv1"), "yuv420p", 640, 360);
    RawVideo soft = DecodeRaw(vt::makeMedia("gblur.mkv", src + ",gblur=sigma=2\" -c:v ffv1"),
                              "yuv420p", 640, 360);
    auto rs = RunEngine(sharp, SettingsWith(kEngineChecks));
    auto rb = RunEngine(soft, SettingsWith(kEngineChecks));
    EXPECT_GT(average(rb, 10), 2 * average(rs, 10) + 1)
        << average(rb, 10) << " vs " << average(rs, 10);
    expectEqualToReference(soft, rb, "gblur");
    expectEqualToReference(sharp, rs, "sharp");
}

TEST(ClipChecks, DeepOddSizedAndSubsampledPicturesEqualTheReference) {
    struct Case {
        const char* name;
        const char* pixFmt;
        int w, h;
    };
    // 321 x 239 has chroma planes of uneven halves. 40 x 8 leaves no row for the level checks,
    // which skip 4 at the top and 4 at the bottom, and is too small for the blocking step.
    const Case cases[] = {
        {"odd420.mkv", "yuv420p", 321, 239},
        {"deep422.mkv", "yuv422p10le", 352, 200},
        {"deep420_12.mkv", "yuv420p12le", 200, 100},
        {"tiny.mkv", "yuv420p", 40, 8},
    };
    for (const Case& c : cases) {
        vt::fs::path clip = vt::makeMedia(
            c.name, "-f lavfi -i \"testsrc2=s=" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                        ":r=25:d=0.2,format=" + c.pixFmt + "\" -c:v ffv1");
        RawVideo v = DecodeRaw(clip, c.pixFmt, c.w, c.h);
        ASSERT_EQ(v.frames.size(), 5u) << c.name;
        expectEqualToReference(v, RunEngine(v, SettingsWith(kEngineChecks)), c.name);
    }
}

TEST(ClipChecks, TimingLogHoldsTheStepsOfEveryHundredthPicture) {
    vt::TempDir dir("timing");
    RawVideo v = DecodeRaw(runsClip(), "yuv420p", 320, 240);
    EngineRun run;
    // The log lies in the temporary folder, so it has to be read while dir still exists.
    run.timing_log = (dir / "debug_Preprocessing.txt").string();
    RunEngine(v, SettingsWith({7, 8, 9}), run);
    std::string log = vt::readFile(run.timing_log);
    std::regex line(R"(^\d\d:\d\d:\d\d\.\d\d\d : (.*)$)");
    std::map<std::string, int> lines;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // Every line must carry a time stamp, and even an empty line would fail here.
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        std::string text = m[1];
        // Counts lines by the first word after the time stamp; a line without a space counts under
        // its whole text.
        lines[text.substr(0, text.find(' '))]++;
    }
    // Only frame 0 of these 40 is logged: each step once before and once after its work.
    EXPECT_EQ(lines["===>"], 3);
    EXPECT_EQ(lines["vqa_PerformVideoLevelChecks"], 1);
    EXPECT_EQ(lines["vqa_PerformFreezeAndTemporalComplexity"], 1);
    EXPECT_EQ(lines["vqa_PerformBlockingBlurringChecks"], 1);
    EXPECT_NE(log.find("vqa_PerformVideoLevelChecks [cpu].."), std::string::npos) << log;
}
