// The picture checks on clips made by ffmpeg, through the whole engine (preprocessing, the
// Y/R/G/B conversion, the block DCT, the check steps): interlacing and field order against
// ffmpeg's idet, bars and flat colours, letter and pillar boxes against ffmpeg's cropdetect,
// DV dropouts written into a real DV file, alternating-pixel damage and coding noise.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "EngineHarness.h"
#include <vontrix/records.h>

namespace {

// Columns of every frame of a clip with the given checks on the CPU.
std::vector<VqaFrameResult> columnsOf(const vt::fs::path& clip, int w, int h,
                                      std::initializer_list<int> ids,
                                      const std::string& pixFmt = "yuv420p",
                                      int blankingLevel = 20) {
    // The helper returns a value, so it can't use gtest's ASSERT macros: a clip that decodes to
    // nothing records a failure here and the code runs on. Callers that need a fixed number of
    // frames check the size of the result themselves.
    RawVideo v = DecodeRaw(clip, pixFmt, w, h);
    EXPECT_FALSE(v.frames.empty()) << clip;
    EngineProjectSettings s = SettingsWith(ids);
    s.blanking_black_level = blankingLevel;
    return RunEngine(v, s);
}

// The test is a plain function pointer, so callers can pass only lambdas without captures. Each
// true result adds 1 to the count.
int framesWith(const std::vector<VqaFrameResult>& r, int id, bool (*test)(int64_t)) {
    int n = 0;
    for (const auto& f : r) n += test(f.columns[id]);
    return n;
}

// FFV1 is lossless, so the engine gets the exact samples that the filters produced, and expected
// values can be worked out from the filter arguments. The codec option comes last so that it
// applies to the output and not to the lavfi input.
vt::fs::path clip(const std::string& name, const std::string& args) {
    return vt::makeMedia(name, args + " -c:v ffv1");
}

// idet's multi-frame verdict: "TFF", "BFF" or "Progressive", whichever counted most.
std::string idetVerdict(const vt::fs::path& media) {
    std::string log = FfmpegFilterLog(media, "idet");
    std::smatch m;
    std::regex re(R"(Multi frame detection: TFF:\s*(\d+) BFF:\s*(\d+) Progressive:\s*(\d+))");
    // A log without the summary line gives an empty verdict, which equals none of the expected
    // names, so the caller's comparison fails as well.
    if (!std::regex_search(log, m, re)) {
        ADD_FAILURE() << log;
        return "";
    }
    int tff = std::stoi(m[1]), bff = std::stoi(m[2]), prog = std::stoi(m[3]);
    // Ties go to Progressive first and then to TFF: counts of 5, 5 and 5 give Progressive, while
    // 6, 6 and 2 give TFF.
    if (prog >= tff && prog >= bff) return "Progressive";
    return tff >= bff ? "TFF" : "BFF";
}

}  // namespace

TEST(PictureClips, InterlacingAndFieldOrderAgreeWithIdet) {
    // Fast sideways motion at 50 pictures per second, woven into frames field by field
    // (testsrc, since idet itself takes testsrc2's progressive pictures for interlaced ones).
    const std::string moving = "-f lavfi -i testsrc=s=720x576:r=50:d=0.4 -vf scroll=h=0.02,";
    struct Case {
        const char* name;
        const char* filter;
        const char* idet;
        int sign;  // of the field-order column on interlaced frames
    };
    const Case cases[] = {
        {"top.mkv", "tinterlace=mode=interleave_top,setfield=tff", "TFF", 1},
        {"bottom.mkv", "tinterlace=mode=interleave_bottom,setfield=bff", "BFF", -1},
        {"progressive.mkv", "framestep=2", "Progressive", 0},
    };
    // Slot 0 holds the sign seen for the top-first clip and slot 1 that for the bottom-first clip.
    // They outlive the loop because the last check compares the two clips with each other.
    int signs[2] = {};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        vt::fs::path media = clip(k.name, moving + k.filter);
        EXPECT_EQ(idetVerdict(media), k.idet);
        auto r = columnsOf(media, 720, 576, {13, 14, 15});
        const int n = int(r.size());
        const int interlaced =
            framesWith(r, VONTRIX_VIDEO_CHECK_INTERLACING, [](int64_t v) { return v > 0; });
        // A progressive clip must leave both columns at zero on every frame. It has no field order
        // to record, so it skips the sign bookkeeping below.
        if (k.sign == 0) {
            EXPECT_EQ(interlaced, 0);
            EXPECT_EQ(
                framesWith(r, VONTRIX_VIDEO_CHECK_FIELD_ORDER, [](int64_t v) { return v != 0; }),
                0);
            continue;
        }
        // The 0.4 s at 50 pictures per second make 20 pictures, woven in pairs into 10 frames.
        // Integer division then asks for at least 7 of them (10 * 3 / 4) to be interlaced, which
        // leaves room for frames without a verdict, such as the first.
        EXPECT_GE(interlaced, n * 3 / 4) << "of " << n;
        int positive =
            framesWith(r, VONTRIX_VIDEO_CHECK_FIELD_ORDER, [](int64_t v) { return v > 0; });
        int negative =
            framesWith(r, VONTRIX_VIDEO_CHECK_FIELD_ORDER, [](int64_t v) { return v < 0; });
        // The majority of the nonzero frames decides the clip's sign, so a few stray frames don't
        // matter; with 6 positive and 2 negative frames it is 1. Equal counts give 0, which the
        // next line rejects, since two zeros would otherwise pass the opposite-signs check at the
        // end.
        signs[k.sign > 0 ? 0 : 1] = positive > negative ? 1 : negative > positive ? -1 : 0;
        EXPECT_NE(signs[k.sign > 0 ? 0 : 1], 0) << positive << " / " << negative;
        EXPECT_EQ(r[0].columns[VONTRIX_VIDEO_CHECK_FIELD_ORDER], 0) << "no previous picture";
    }
    // Top and bottom field first read with opposite signs.
    EXPECT_EQ(signs[0], -signs[1]);
}

TEST(PictureClips, BarsAndFlatColours) {
    // The size is that of the finished clip, after any scaling, because the raw decode is told it.
    // A colour-frames range of 0 to 100 leaves that column open for the bar pictures, while red
    // must give exactly 100.
    struct Case {
        const char* name;
        const char* source;
        int w, h;
        int64_t test_pattern;
        int64_t min_color_frames, max_color_frames;
    };
    const Case cases[] = {
        {"bars100.mkv", "pal100bars=s=720x576", 720, 576, 100, 0, 100},
        // ffmpeg's 75 % bars keep a full white bar: Y's last high peak is at 235.
        {"bars75.mkv", "pal75bars=s=720x576", 720, 576, 100, 0, 100},
        {"smptebars.mkv", "smptebars=s=720x576", 720, 576, 75, 0, 100},
        {"hdbars.mkv", "smptehdbars=s=1280x720,scale=1920:1080", 1920, 1080, 75, 0, 100},
        {"red.mkv", "color=red:s=320x240", 320, 240, 0, 100, 100},
        {"testsrc2.mkv", "testsrc2=s=320x240", 320, 240, 0, 0, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The lavfi sources have no end of their own, so the frame limit is what stops ffmpeg.
        vt::fs::path media = clip(k.name, std::string("-f lavfi -i ") + k.source + " -frames:v 3");
        auto r = columnsOf(media, k.w, k.h, {34, 35});
        ASSERT_EQ(r.size(), 3u);
        for (const auto& f : r) {
            EXPECT_EQ(f.columns[VONTRIX_VIDEO_CHECK_TEST_PATTERN], k.test_pattern);
            EXPECT_GE(f.columns[VONTRIX_VIDEO_CHECK_COLOR_FRAMES], k.min_color_frames);
            EXPECT_LE(f.columns[VONTRIX_VIDEO_CHECK_COLOR_FRAMES], k.max_color_frames);
        }
    }
}

TEST(PictureClips, GamutAtEightAndTenBits) {
    // The geq values are code values at the depth of pix_fmt: white is 235 at 8 bits and 940 at 10
    // bits. Commas inside an expression are escaped because a bare comma would start the next
    // filter.
    struct Case {
        const char* name;
        const char* geq;
        const char* pix_fmt;
        int64_t gamut;
    };
    // Full-scale chroma on white pushes red and blue past the legal range.
    const Case cases[] = {
        {"grey8.mkv", "lum=128:cb=128:cr=128", "yuv420p", 0},
        {"illegal8.mkv", "lum=235:cb=240:cr=240", "yuv420p", 100},
        {"grey10.mkv", "lum=512:cb=512:cr=512", "yuv420p10le", 0},
        {"illegal10.mkv", "lum=940:cb=960:cr=960", "yuv420p10le", 100},
        // The left half illegal: 156 of the 312 visited columns.
        {"half8.mkv", "lum=235:cb=if(lt(X\\,W/2)\\,240\\,128):cr=if(lt(X\\,W/2)\\,240\\,128)",
         "yuv420p", 50},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        vt::fs::path media =
            clip(k.name, "-f lavfi -i color=black:s=320x240 -vf " +
                             vt::shellQuote(std::string("format=") + k.pix_fmt + ",geq=" + k.geq) +
                             " -frames:v 2");
        // The raw decode uses the clip's own pixel format, so the 10-bit cases reach the engine at
        // 10 bits instead of being reduced to 8.
        auto r = columnsOf(media, 320, 240, {33}, k.pix_fmt);
        ASSERT_EQ(r.size(), 2u);
        for (const auto& f : r) EXPECT_EQ(f.columns[VONTRIX_VIDEO_CHECK_GAMUT_ERROR], k.gamut);
    }
}

TEST(PictureClips, GamutReadsTheLowPassPlanesWhenTheFilterIsOn) {
    // Thin illegal stripes (two columns in every twenty) that the low-pass filter softens.
    vt::fs::path media = clip(
        "stripes.mkv", "-f lavfi -i color=black:s=320x240 -vf " +
                           vt::shellQuote("format=yuv420p,geq=lum=200:cb=if(eq(mod(X\\,10)\\,0)"
                                          "\\,250\\,128):cr=128") +
                           " -frames:v 1");
    // One decode feeds both runs, so the low-pass setting is the only thing that differs between
    // them.
    RawVideo v = DecodeRaw(media, "yuv420p", 320, 240);
    EngineProjectSettings s = SettingsWith({33});
    const int64_t plain = RunEngine(v, s)[0].columns[VONTRIX_VIDEO_CHECK_GAMUT_ERROR];
    s.lowpass_filter = 1;
    const int64_t filtered = RunEngine(v, s)[0].columns[VONTRIX_VIDEO_CHECK_GAMUT_ERROR];
    // The share is cut to a whole percentage: 30 * 100 / 312 is 9.6, which gives 9.
    EXPECT_EQ(plain, 9);  // 30 of the 312 visited columns
    EXPECT_LT(filtered, plain) << filtered;
}

TEST(PictureClips, LetterAndPillarBoxesAgreeWithCropdetect) {
    // The box columns fit one bar as a whole percentage of the frame: 140 * 100 / 1080 is 12.9 and
    // 120 * 100 / 960 is 12.5, both cut to 12. A bar on one side alone makes no pillar box, so
    // left.mkv expects 120 on the left but 0 for the box.
    struct Case {
        const char* name;
        const char* filter;
        int w, h;
        int64_t top, bottom, left, right, letter, pillar;
    };
    const Case cases[] = {
        {"letterbox.mkv", "scale=1920:800,pad=1920:1080:0:140", 1920, 1080, 140, 140, 0, 0, 12, 0},
        {"pillarbox.mkv", "scale=720:540,pad=960:540:120:0", 960, 540, 0, 0, 120, 120, 0, 12},
        {"left.mkv", "scale=840:540,pad=960:540:120:0", 960, 540, 0, 0, 120, 0, 0, 0},
        {"full.mkv", "scale=960:540", 960, 540, 0, 0, 0, 0, 0, 0},
    };
    const int level10 = 80;  // dark below 20 at 8 bits; the pad colour is 16
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        vt::fs::path media = clip(
            k.name, std::string("-f lavfi -i testsrc2=s=640x360 -vf ") + k.filter + " -frames:v 2");
        auto r = columnsOf(media, k.w, k.h, {38, 39, 40, 41, 42, 43}, "yuv420p", level10);
        ASSERT_EQ(r.size(), 2u);
        const int64_t* c = r[1].columns;
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_BLANKING_TOP], k.top);
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_BLANKING_BOT], k.bottom);
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_BLANKING_LEFT], k.left);
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_BLANKING_RIGHT], k.right);
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_LETTER_BOX], k.letter);
        EXPECT_EQ(c[VONTRIX_VIDEO_CHECK_PILLAR_BOX], k.pillar);

        // cropdetect keeps the same picture area.
        std::string log = FfmpegFilterLog(media, "cropdetect=limit=20:round=2:reset=0:skip=0");
        std::smatch m;
        std::string last;
        std::regex re(R"(crop=(\d+):(\d+):(\d+):(\d+))");
        // The filter logs its area for each frame and, with reset=0, never starts afresh, so the
        // last match covers the whole clip. skip=0 matters because by default the filter passes
        // over the first frames, and this clip has just two.
        for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it)
            last = (*it)[0];
        // If the log held no crop entry, last is still empty and the match fails here, before the
        // groups are read. The groups are width, height, x and y; letterbox.mkv gives 1920, 800, 0
        // and 140.
        ASSERT_TRUE(std::regex_match(last, m, re)) << log;
        EXPECT_EQ(std::stoi(m[1]), k.w - k.left - k.right) << last;
        EXPECT_EQ(std::stoi(m[2]), k.h - k.top - k.bottom) << last;
        EXPECT_EQ(std::stoi(m[3]), k.left) << last;
        EXPECT_EQ(std::stoi(m[4]), k.top) << last;
    }
}

TEST(PictureClips, DvDropoutsDigitalBetacamAndNoise) {
    // A real DV file; frames 4 and 5 get runs of their video DIF blocks overwritten.
    vt::fs::path clean = vt::makeMedia(
        "clean.dv",
        "-f lavfi -i testsrc2=s=720x576:r=25 -frames:v 8 -c:v dvvideo -pix_fmt yuv420p");
    // The damage goes into a copy, so the clean clip stays intact for the comparison.
    vt::TempDir dir("dv");
    const vt::fs::path damaged = dir / "damaged.dv";
    vt::fs::copy_file(clean, damaged);
    const int64_t frameBytes = 144000;  // one 625-line DV frame
    for (int frame : {4, 5})
        for (int64_t offset = 20000; offset < 120000; offset += 4000) {
            // With bs=1, seek and count are in bytes: the first run in frame 4 starts at 4 *
            // 144000 + 20000 = 596000. Each run covers 15 DIF blocks of 80 bytes, and a frame gets
            // 25 runs. Without conv=notrunc, dd would cut the file off at the seek position and
            // lose the later frames.
            vt::CommandResult r =
                vt::run("dd if=/dev/zero of=" + vt::shellQuote(damaged.string()) +
                        " bs=1 seek=" + std::to_string(frame * frameBytes + offset) +
                        " count=1200 conv=notrunc status=none");
            ASSERT_EQ(r.exit_code, 0) << r.output;
        }
    auto good = columnsOf(clean, 720, 576, {12, 28, 37});
    auto bad = columnsOf(damaged, 720, 576, {12, 28, 37});
    ASSERT_EQ(good.size(), 8u);
    // The damaged file must still decode to all 8 frames, or the comparison by frame number would
    // pair different pictures.
    ASSERT_EQ(bad.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        const int64_t g = good[size_t(n)].columns[VONTRIX_VIDEO_CHECK_DV_ARTIFACTS];
        const int64_t b = bad[size_t(n)].columns[VONTRIX_VIDEO_CHECK_DV_ARTIFACTS];
        // DV codes each frame by itself, so the damage must raise the column in the two
        // overwritten frames and leave their neighbours exactly as in the clean file.
        if (n == 4 || n == 5)
            EXPECT_GT(b, g) << "frame " << n;
        else
            EXPECT_EQ(b, g) << "frame " << n;
    }

    // The id serves both as the check to switch on and as the column to read. Each check gets a
    // clip that must trigger it and a plain grey one that must leave it at 0.
    struct Case {
        const char* name;
        const char* source;
        int id;
        int64_t low, high;  // range of the column on every frame
    };
    const Case cases[] = {
        {"alternating.mkv",
         "color=gray:s=320x240,format=yuv420p,geq=lum=if(mod(X\\,2)\\,200\\,50):cb=128:cr=128",
         VONTRIX_VIDEO_CHECK_DIGIBETA_ERRORS, 100, 100},
        {"grey.mkv", "color=gray:s=320x240", VONTRIX_VIDEO_CHECK_DIGIBETA_ERRORS, 0, 0},
        {"noisy.mkv", "color=gray:s=320x240,noise=alls=40:allf=t", VONTRIX_VIDEO_CHECK_NOISE, 50,
         100},
        {"flat.mkv", "color=gray:s=320x240", VONTRIX_VIDEO_CHECK_NOISE, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The source is quoted because the parentheses and backslashes of the geq expression would
        // otherwise be read by the shell.
        vt::fs::path media =
            clip(k.name, "-f lavfi -i " + vt::shellQuote(k.source) + " -frames:v 2");
        auto r = columnsOf(media, 320, 240, {k.id});
        ASSERT_EQ(r.size(), 2u);
        for (const auto& f : r) {
            EXPECT_GE(f.columns[k.id], k.low);
            EXPECT_LE(f.columns[k.id], k.high);
        }
    }
}
