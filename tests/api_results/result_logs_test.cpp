// The decoder message log and the dead-pixel log read through the library.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "test_project.h"
#include "test_support.h"
#include "VontrixAPI.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kAnalyseVideo = 35372;  // flag in the decoding options

// Opening for output truncates, so each call replaces the whole log.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The folder is declared before the project because the project's constructor takes its path, and
// members are built in that order and destroyed in reverse. The log names below are formed from
// the video sub-stream GUID set here, not from the project key.
struct LogProject {
    vt::TempDir dir{"logs"};
    vt::TestProject project{"log-project", dir.dir()};
    LogProject() {
        project.setVideoSubGuid("log-video");
        project.setOption(kAnalyseVideo, 1);
    }
    fs::path errorLog() const { return dir / "log-video.ERROR.log"; }
    fs::path deadPixelLog() const { return dir / "log-video_dead_pixel.log"; }
};

const char* kFiveLines =
    "Frame# 10\n"
    "ERROR: first\n"
    "WARNING: second\n"
    "Frame# 12\n"
    "ERROR: third\n";

struct Ask {
    uint32_t flags;
    int32_t index;
    int32_t errors, warnings;
    uint32_t found_kind;  // 99: untouched
    int32_t frame;
    const char* text;
};

// The kind and frame are preset to 99 and -99, so a value the call did not write can be told from
// a real answer. A failed ASSERT leaves only this helper, not the calling test.
void check(const char* key, const Ask& a) {
    VontrixDecodingErrors r{};
    r.flags = a.flags;
    r.index = a.index;
    r.found_kind = 99;
    r.frame = -99;
    ASSERT_EQ(Vontrix_GetDecodingErrors(key, &r), 0);
    EXPECT_EQ(r.error_count, a.errors);
    EXPECT_EQ(r.warning_count, a.warnings);
    EXPECT_EQ(r.found_kind, a.found_kind);
    EXPECT_EQ(r.frame, a.frame);
    EXPECT_STREQ(r.text, a.text);
}

TEST(DecoderMessages, FiveLineLog) {
    LogProject p;
    ASSERT_TRUE(p.project.ok());
    writeText(p.errorLog(), std::string("ErrorLogger\n") + kFiveLines);
    // Flag 1 asks for errors and 2 for warnings, and the index counts the requested messages from
    // 0. With flags 3 the warning is message 1, after the error; with flags 2 it is message 0.
    // Index -1 asks for totals only, and an index past the end, such as 5, gives the same answer.
    // Frames are reported one higher than logged, so "Frame# 10" becomes 11.
    const Ask asks[] = {
        // The block of frame 12 (counted as 13) lies within 4 frames of the error at 11.
        {1, -1, 1, 0, 99, 13, "Frame# 12 => "},
        {3, -1, 1, 1, 99, 13, "Frame# 12 => "},
        {57, -1, 1, 0, 99, 13, "Frame# 12 => "},
        {57, 0, 1, 0, 1, 11, " first\n"},
        {1, 0, 1, 0, 1, 11, "Frame# 10 =>  ERROR:  first\n"},
        {3, 1, 1, 1, 2, 11, "Frame# 10 =>  WARNING:  second\n"},
        {2, 0, 0, 1, 2, 11, "Frame# 10 =>  WARNING:  second\n"},
        // One message per block: the warning is not counted after the error.
        {3 | 16, -1, 1, 0, 99, 13, "Frame# 12 => "},
        {1, 5, 1, 0, 99, 13, "Frame# 12 => "},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(std::to_string(a.flags) + " / " + std::to_string(a.index));
        check(p.project.key(), a);
    }
}

TEST(DecoderMessages, PreambleScalerLinesAndLevelWords) {
    LogProject p;
    ASSERT_TRUE(p.project.ok());
    writeText(p.errorLog(),
              "ErrorLogger\n"
              "ERROR: before any frame\n"
              "Frame# 0\n"
              "ERROR: [swscaler @ 0x1] deprecated pixel format used\n"
              "WARNING: swscaler line\n"
              "ERROR: ERROR in stream\n"
              "INFO: nothing\n"
              "Frame# 20\n"
              "[h264 @ 0x2] ERROR: concealing 3 DC errors: in P frame\n"
              "Frame# 40\n"
              "WARNING:\n"
              "ERROR: late\n");
    check(p.project.key(), {1, -1, 3, 0, 99, 41, "Frame# 40 => "});
    // Flag 8 drops the scaler error, so 3 becomes 2: the concealing line and the late one. The
    // error ahead of the first frame header and the line with a doubled level word are not among
    // them.
    check(p.project.key(), {1 | 8, -1, 2, 0, 99, 41, "Frame# 40 => "});
    // The text starts after the level word and its colon and is cut at the next colon, so ": in P
    // frame" is lost. The count stops at the message found: 1 here, 2 for the next index.
    check(p.project.key(), {57, 0, 1, 0, 1, 21, " concealing 3 DC errors"});
    check(p.project.key(), {57, 1, 2, 0, 1, 41, " late\n"});
}

TEST(DecoderMessages, MissingLogAndNoVideo) {
    LogProject p;
    ASSERT_TRUE(p.project.ok());
    VontrixDecodingErrors r{};
    r.flags = 57;
    r.index = -1;
    EXPECT_EQ(Vontrix_GetDecodingErrors(p.project.key(), &r), 24);
    // A missing log sets the count to -1, which keeps it apart from a log without errors.
    EXPECT_EQ(r.error_count, -1);

    // With video analysis off there is nothing to read: the call succeeds although the log is
    // still missing. The count is preset to 5 to show that the 0 is written.
    p.project.setOption(kAnalyseVideo, 0);
    r.error_count = 5;
    EXPECT_EQ(Vontrix_GetDecodingErrors(p.project.key(), &r), 0);
    EXPECT_EQ(r.error_count, 0);
    EXPECT_EQ(Vontrix_GetDecodingErrors("no-such-project", &r), 14);
}

TEST(DecoderMessages, RuntimeQueryOfOneFrame) {
    LogProject p;
    ASSERT_TRUE(p.project.ok());
    writeText(p.errorLog(),
              std::string("ErrorLogger\n") + kFiveLines + "Frame# 30\nWARNING: later\n");
    VontrixDecodingErrors r{};
    r.flags = 3;
    r.index = -1;
    // Here the frame is an input in the log's own numbering, 12 and not 13, and only that frame's
    // block is counted. The warning of frame 30 therefore stays out.
    r.frame = 12;
    ASSERT_EQ(Vontrix_GetRuntimeDecodingErrors(nullptr, p.project.key(), &r), 0);
    EXPECT_EQ(r.error_count, 1);  // no suppression here
    EXPECT_EQ(r.warning_count, 0);

    const std::string narrowPath = p.errorLog().string();
    const std::u16string path(narrowPath.begin(), narrowPath.end());
    r.frame = 10;
    r.index = 1;
    // A path given directly takes the place of the project, so the key may be empty. Index 1 picks
    // the second message of frame 10, and the text comes without the "Frame# 10 => " prefix.
    ASSERT_EQ(Vontrix_GetRuntimeDecodingErrors(path.c_str(), "", &r), 0);
    EXPECT_EQ(r.found_kind, 2u);
    EXPECT_STREQ(r.text, " WARNING:  second\n");
    EXPECT_EQ(Vontrix_GetRuntimeDecodingErrors(u"/nonexistent/x.log", "", &r), 24);
    EXPECT_EQ(r.error_count, 0);
}

TEST(DeadPixelLog, FramesByNumber) {
    LogProject p;
    ASSERT_TRUE(p.project.ok());
    writeText(p.deadPixelLog(),
              "Frame#:(x,y);(x,y)...\n"
              "5:(1,2);(3,4);\n"
              "garbage:(9,9);\n"
              "99999999999:(1,1);\n"
              "\n"
              "9:(10,20);\n"
              "11:(7,7)");  // still being written
    // Frame 7 gives 24 because the log already holds a later frame, 9, and -3 because it lies
    // before the first. Frames 11 and 12 give 0 with the positions untouched: the log has not
    // completely reached them yet. A result of 0 alone therefore does not mean that positions were
    // found.
    const struct {
        int32_t frame;
        int32_t result;
        const char16_t* positions;
    } cases[] = {{5, 0, u"(1,2);(3,4);"}, {7, 24, u"unchanged"}, {9, 0, u"(10,20);"},
                 {11, 0, u"unchanged"},   {12, 0, u"unchanged"}, {-3, 24, u"unchanged"}};
    for (const auto& c : cases) {
        frame_dead_pixel_xy_t record;
        record.frame = c.frame;
        record.positions = u"unchanged";
        EXPECT_EQ(Vontrix_GetFrameDeadPixelXY(p.project.key(), &record), c.result) << c.frame;
        EXPECT_EQ(record.positions, c.positions) << c.frame;
    }

    std::vector<int32_t> frames;
    // Starting from 6 yields only 9: frame 5 lies before the start, the garbage line and the
    // number too large for 32 bits are skipped, and the unfinished line of 11 is not delivered.
    // Returning false asks for the next record, true ends the reading.
    ASSERT_EQ(Vontrix_GetMultipleFrameDeadPixelXY(p.project.key(), 6,
                                                  [&](const frame_dead_pixel_xy_t& r) {
                                                      frames.push_back(r.frame);
                                                      return false;
                                                  }),
              0);
    EXPECT_EQ(frames, std::vector<int32_t>{9});
    frames.clear();
    ASSERT_EQ(Vontrix_GetMultipleFrameDeadPixelXY(p.project.key(), 0,
                                                  [&](const frame_dead_pixel_xy_t& r) {
                                                      frames.push_back(r.frame);
                                                      return true;  // one is enough
                                                  }),
              0);
    EXPECT_EQ(frames, std::vector<int32_t>{5});
    EXPECT_EQ(Vontrix_GetMultipleFrameDeadPixelXY(p.project.key(), 0, VontrixDeadPixelConsumer{}),
              0);

    fs::remove(p.deadPixelLog());
    frame_dead_pixel_xy_t record;
    // A missing log is 36 in both readers, distinct from 24 for a frame that is absent from an
    // existing log.
    EXPECT_EQ(Vontrix_GetFrameDeadPixelXY(p.project.key(), &record), 36);
    EXPECT_EQ(Vontrix_GetMultipleFrameDeadPixelXY(p.project.key(), 0, VontrixDeadPixelConsumer{}),
              36);
    EXPECT_EQ(Vontrix_GetFrameDeadPixelXY("no-such-project", &record), 14);
}

TEST(DeadPixelLog, DurationThreshold) {
    LogProject p;
    ASSERT_TRUE(p.project.ok());
    // Without a rule of its own the project answers 1000.
    EXPECT_EQ(Vontrix_GetDeadPixelDurationThreshold(p.project.key()), 1000);
    for (const char* rule : {"ALARM:VONTRIX_VIDEO_PARAMETER_DEAD_PIXEL;>,0,DUR,>,0",
                             "ALARM:VONTRIX_VIDEO_PARAMETER_DEAD_PIXEL;>,0,DUR,>,50",
                             "ALARM:VONTRIX_VIDEO_PARAMETER_DEAD_PIXEL;>,0,DUR,=,20"}) {
        VontrixThresholdSetting s{};
        std::strcpy(s.rule, rule);
        ASSERT_EQ(Vontrix_SetThresholdsNEW(p.project.key(), &s), 0);
    }
    // With all three rules set the answer is 20, neither the 0 of the first rule nor the 50 of the
    // second.
    EXPECT_EQ(Vontrix_GetDeadPixelDurationThreshold(p.project.key()), 20);
    // Unknown and empty keys give -1, which cannot be mistaken for a duration.
    EXPECT_EQ(Vontrix_GetDeadPixelDurationThreshold("no-such-project"), -1);
    EXPECT_EQ(Vontrix_GetDeadPixelDurationThreshold(""), -1);
}

}  // namespace
