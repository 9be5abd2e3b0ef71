// The worker program VontrixConsole runs the video checks over a clip: one record per frame in
// "_video.bin", in picture order, and the same bytes whatever the performance priority (that
// is, whatever the number of analysis groups and threads); threshold events store the images
// of the frames they begin on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "RunsClip.h"
#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "WorkerVideoRun.h"

namespace {

// Each number is both an index into the check selection and the column of the frame record that
// holds the check's result, so the first test reads checks 7, 8, 19, 20 and 29 back from columns
// of the same numbers.
const int kChecks[] = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// The runs clip, losslessly coded as the worker meets it most often.
std::string runsClip() {
    return makeRunsClip("runs.mp4", "-c:v libx264 -preset ultrafast -qp 0").string();
}

// Runs a project over `media` at a performance priority with the checks above; the bytes of
// its video result file.
std::string runVideo(const std::string& media, int priority, const wt::PrepareVideo& prepare = {},
                     const wt::InspectVideo& inspect = {},
                     const VontrixStillImageDetails* still = nullptr) {
    return wt::runVideo(media, priority, {std::begin(kChecks), std::end(kChecks)}, prepare, inspect,
                        still);
}

// The 50 records of a 2 s clip at 25 fps run with the flash and PSE checks (method 0 the
// picture method, 1 the history method), and their column 36 as text for failure messages.
std::vector<VontrixVideoFrameRecord> runPse(const std::string& media, int32_t method,
                                            std::string& classes) {
    // Priority 4 is enough here because the first test proves the bytes equal at every priority it
    // tries. The lambda clears the selection before setting its two checks, so nothing chosen
    // earlier can add to the run.
    std::string bin = runVideo(
        media, 4, [&](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection& sel) {
            std::memset(sel.video, 0, sizeof sel.video);
            sel.video[VONTRIX_VIDEO_CHECK_FLASH] = 1;
            sel.video[VONTRIX_VIDEO_CHECK_PSE] = 1;
            s.qc_paramter_settings[QC_SETTING_PSE_STANDARD] = method;
        });
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns records.
    EXPECT_EQ(bin.size(), 50u * sizeof(VontrixVideoFrameRecord)) << media;
    std::vector<VontrixVideoFrameRecord> records(50);
    // The smaller of the two sizes is copied: a short file leaves the remaining records zero, a
    // long one is cut at 50. Either way the size check above has already failed the test.
    std::memcpy(records.data(), bin.data(), std::min(bin.size(), sizeof records[0] * 50));
    classes.clear();
    for (const auto& r : records)
        classes += std::to_string(r.columns[VONTRIX_VIDEO_CHECK_PSE]) + " ";
    return records;
}

}  // namespace

TEST(WorkerVideo, VideoResultsAreTheSameAtEveryPerformancePriority) {
    wt::initLibrary();
    const std::string media = runsClip();
    // The run at priority 1 is the reference. Priorities 4, 8 and 15 are compared with it as whole
    // files, so a difference in any column or in the order of the records shows up.
    std::string base = runVideo(media, 1);
    // This must stop the test on a wrong size, since the copy below writes base.size() bytes into
    // room for exactly 40 records.
    ASSERT_EQ(base.size(), 40u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(40);
    std::memcpy(records.data(), base.data(), base.size());
    // Column 0 carries the picture number, so this loop proves that the records stand in picture
    // order without a gap or a repeat.
    for (int64_t n = 0; n < 40; ++n) EXPECT_EQ(records[size_t(n)].columns[0], n);
    for (int priority : {4, 8, 15})
        EXPECT_EQ(runVideo(media, priority), base) << "priority " << priority;

    // Black and frozen runs on their own frames (lossless clip: the engine's known values).
    bool analysed = false;
    // One non-zero value in column 20 is enough. If all 40 are zero the test ends here with one
    // clear message and not with a long list of failed frames below.
    for (const auto& r : records) analysed |= r.columns[20] != 0;
    ASSERT_TRUE(analysed) << "the worker handed no converted pictures to the checks";
    for (int n = 0; n < 40; ++n) {
        const int64_t* c = records[size_t(n)].columns;
        // Black begins at 10 but frozen only at 11: picture 10 is the first black one and still
        // differs from picture 9, while 11 to 19 repeat the picture before them.
        bool black = n >= 10 && n < 20;
        bool frozen = (n >= 11 && n < 20) || n >= 30;
        EXPECT_EQ(c[7], black ? 70 : 0) << n;
        // Only the exact value 100 counts as frozen. Other frames may have any lower score, so the
        // test does not tie itself to how much they resemble each other.
        EXPECT_EQ(c[8] == 100, frozen) << n;
        if (black) {
            // Column 19 is compared on the ten black frames only; on the others its value depends
            // on the picture content and is left open.
            EXPECT_EQ(c[19], 64) << n;
        }
        if (frozen) {
            EXPECT_EQ(c[29], 0) << n;
        }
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
            // The limit counts event frames, not files: each of the two events that fit stores
            // both a frame and a thumbnail, which gives the four names expected below.
            sel.max_event_frames = 2;
            sel.runtime_thumb_interval = 0;
            // A rule names its level, the measured parameter and the comparison. Black frames
            // measure 70, which is above 50, and frozen frames 100, which is above 90, so each run
            // of such frames forms one event.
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
                // The zeroed struct together with the copy of at most size - 1 characters
                // guarantees that the rule text ends in a null character, which strncpy alone does
                // not.
                VontrixThresholdSetting setting{};
                setting.store_mode = r.mode;
                std::strncpy(setting.rule, r.rule, sizeof setting.rule - 1);
                // A failed ASSERT inside a lambda leaves only the lambda. The run itself goes on,
                // and the comparison of the image names at the end of the test would then fail
                // too.
                ASSERT_EQ(Vontrix_SetThresholdsNEW(key.c_str(), &setting), 0) << r.rule;
            }
        },
        [&](const std::string&, const std::string& folder, const std::string& guid) {
            // With an empty guid the prefix below would shrink to "_" and match names that have
            // nothing to do with this run.
            ASSERT_FALSE(guid.empty());
            for (const auto& item : vt::fs::directory_iterator(folder)) {
                const std::string name = item.path().filename().string();
                // The guid is cut off before the name is kept, so
                // "<guid>_0000000000000010_Frame.bmp" is stored as "_0000000000000010_Frame.bmp"
                // and the expected names can be written as constants.
                if (name.starts_with(guid + "_") &&
                    (name.ends_with(".bmp") || name.ends_with(".jpg")))
                    images.insert(name.substr(guid.size()));
            }
        });
    // Whole sets are compared, so an extra image fails the test as well as a missing one. That is
    // how the event from frame 30, the third, is shown to store nothing.
    const std::set<std::string> expected{
        "_0000000000000010_Frame.bmp", "_0000000000000010_Thumb.bmp", "_0000000000000011_Frame.bmp",
        "_0000000000000011_Thumb.bmp"};
    EXPECT_EQ(images, expected);
}

namespace {

// Width and height of a PNG file from its header; 0, 0 when it is none.
std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    // The size test has to come first: 24 bytes reach exactly to the end of the height field, and
    // string::compare throws when its start lies beyond the end of a shorter string.
    if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // The cast to uint8_t prevents sign extension where char is signed; a byte of 0x84 would
        // otherwise set all the higher bits. The bytes 0, 0, 3, 32 give 3 * 256 + 32 = 800.
        for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

}  // namespace

TEST(WorkerVideo, HdrStreamRecordAndCieImageReachTheLibrary) {
    wt::initLibrary();
    // 10-bit PQ: a block of code 700 appears from frame 5 on, on a dark grey field.
    const std::string media =
        vt::makeMedia("pq10.mkv",
                      "-f lavfi -i \"color=c=black:s=320x180:r=25:d=0.4,format=yuv420p10le,"
                      "geq=lum='if(gte(N,5)*gt(X,199)*lt(Y,64),700,100)':cb=512:cr=512\" "
                      "-color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc "
                      "-c:v ffv1")
            .string();
    VontrixHdrStreamResults hdr{};
    std::string cie;
    std::string bin = runVideo(
        media, 1,
        [](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection& sel) {
            std::memset(sel.video, 0, sizeof sel.video);
            sel.video[VONTRIX_VIDEO_CHECK_HDR_MAXFALL] = 1;
            sel.video[VONTRIX_VIDEO_CHECK_HDR_MAXCLL] = 1;
            // The settings name the same primaries and transfer as the clip's own tags: in the
            // standard code tables 9 stands for BT.2020 and 16 for PQ.
            s.qc_paramter_settings[QC_SETTING_COLOR_PRIMARIES] = 9;
            s.qc_paramter_settings[QC_SETTING_TRANSFER_CHARACTERISTICS] = 16;
        },
        [&](const std::string& key, const std::string& folder, const std::string& guid) {
            // The stream results and the image are fetched in the inspect step, while the project
            // and its folder still exist; both are gone once runVideo returns.
            EXPECT_EQ(Vontrix_GetHdrStreamResults(key.c_str(), &hdr), 0);
            cie = vt::readFile(folder + guid + "_Cie.png");
        });
    // An unknown key must give 14 and also leave the struct alone, because the checks below still
    // read the values fetched during the run from the same hdr.
    EXPECT_EQ(Vontrix_GetHdrStreamResults("no such project", &hdr), 14);

    // 0.4 s at 25 pictures a second make 10 records.
    ASSERT_EQ(bin.size(), 10u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(10);
    std::memcpy(records.data(), bin.data(), bin.size());
    EXPECT_EQ(hdr.colourspace, 2);
    EXPECT_EQ(hdr.colourtransfer, 2);
    EXPECT_EQ(hdr.bit_depth, 10);
    // The block is the brightest thing in the clip, and FFV1 is lossless, so its code 700 must
    // come back exactly and not merely roughly.
    EXPECT_EQ(hdr.max_cll_y.code_value, 700);
    EXPECT_EQ(hdr.max_cll_y.frame, 5);  // the first frame with the block
    // The block covers the columns above 199 and the rows below 64. The reported position is its
    // top left pixel, x 200 and y 0, although every pixel of the block shares the maximum.
    EXPECT_EQ(hdr.max_cll_y.x, 200);
    EXPECT_EQ(hdr.max_cll_y.y, 0);
    // The column holds hundredths of a nit as a whole number. Picture 7 shows the block at the
    // same level as picture 5, so its own maximum equals that of the whole stream.
    EXPECT_EQ(records[7].columns[VONTRIX_VIDEO_CHECK_HDR_MAXCLL],
              int64_t(std::lround(hdr.max_cll_y.nits * 100)));
    // Picture 2 precedes the block and has only the grey field of code 100, so its maximum must be
    // lower.
    EXPECT_GT(records[7].columns[VONTRIX_VIDEO_CHECK_HDR_MAXCLL],
              records[2].columns[VONTRIX_VIDEO_CHECK_HDR_MAXCLL]);
    // The block also raises the average light of a picture, so the highest average can only fall
    // on picture 5 or later.
    EXPECT_GT(hdr.max_fall_y.frame, 4);
    EXPECT_EQ(hdr.avg_cll_y.frame_count, 10);
    EXPECT_EQ(hdr.cie_percent_709 + hdr.cie_percent_p3 + hdr.cie_percent_2020 >= 99, true);
    EXPECT_GT(hdr.cie_cells_709, 0);
    EXPECT_EQ(pngSize(cie), (std::pair<uint32_t, uint32_t>{800, 900}));
}

TEST(WorkerVideo, StuckPixelRepeatsRiseAndReachTheDeadPixelLog) {
    wt::initLibrary();
    const std::string media =
        vt::makeMedia("stuck.mkv",
                      "-f lavfi -i \"color=c=black:s=320x240:r=25:d=0.4,format=yuv420p,"
                      "geq=lum='if(eq(X,100)*eq(Y,50),250,16)':cb=128:cr=128\" -c:v ffv1")
            .string();
    std::string log;
    std::string bin = runVideo(
        media, 8,
        [](const std::string&, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
            // The dead pixel check runs alone, here at priority 8: the count that grows from frame
            // to frame must also come out right when the work is spread over several groups.
            std::memset(sel.video, 0, sizeof sel.video);
            sel.video[VONTRIX_VIDEO_CHECK_DEAD_PIXEL] = 1;
        },
        [&](const std::string&, const std::string& folder, const std::string& guid) {
            log = vt::readFile(folder + guid + "_dead_pixel.log");
        });
    ASSERT_EQ(bin.size(), 10u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(10);
    std::memcpy(records.data(), bin.data(), bin.size());
    // Pictures 4, 6 and 8 are examined; the others repeat the last examined positions, and
    // every frame counts the earlier ones.
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(records[size_t(n)].columns[VONTRIX_VIDEO_CHECK_DEAD_PIXEL], n < 4 ? 0 : n - 3)
            << n;
    // The position is the one pixel that the filter sets to 250, and by the rule above column
    // values run from 1 at frame 4 to 6 at frame 9. The leading line break ties the number to the
    // start of a log line, so "4:" cannot match the end of a longer number.
    EXPECT_NE(log.find("\n4:(100,50);"), std::string::npos) << log;
    // Frame 9 is not examined itself. Its log entry shows that repeated positions are written to
    // the log too, not only counted in the record.
    EXPECT_NE(log.find("\n9:(100,50);"), std::string::npos) << log;
}

TEST(WorkerVideo, OutOfRangeDeadPixelSettingsAreLoggedAsGivenAndReplaced) {
    wt::initLibrary();
    const std::string media =
        vt::makeMedia("stuck.mkv",
                      "-f lavfi -i \"color=c=black:s=320x240:r=25:d=0.4,format=yuv420p,"
                      "geq=lum='if(eq(X,100)*eq(Y,50),250,16)':cb=128:cr=128\" -c:v ffv1")
            .string();
    std::string log;
    std::string bin = runVideo(
        media, 1,
        [](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection& sel) {
            std::memset(sel.video, 0, sizeof sel.video);
            sel.video[VONTRIX_VIDEO_CHECK_DEAD_PIXEL] = 1;
            // Each of the four settings lies outside its range, the last one below it. The log
            // must name both the given value and its replacement: 7 becomes 3, 9 becomes 2, 101
            // becomes 10 and -1 becomes 15.
            s.qc_paramter_settings[QC_SETTING_DEAD_PIXEL_1_COMPLEXITY] = 7;
            s.qc_paramter_settings[QC_SETTING_DEAD_PIXEL_2_PIXEL_DISTANCE] = 9;
            s.qc_paramter_settings[QC_SETTING_DEAD_PIXEL_3_MAX_NEIGHBOURING_DEVIATION] = 101;
            s.qc_paramter_settings[QC_SETTING_DEAD_PIXEL_4_MIN_DEVIATION_DP_vs_SURROUNDING] = -1;
        },
        [&](const std::string& key, const std::string& folder, const std::string&) {
            // The general log is named after the project key, whereas the dead pixel log and the
            // video results carry the guid.
            log = vt::readFile(folder + key + "_log.txt");
        });
    ASSERT_EQ(bin.size(), 10u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(10);
    std::memcpy(records.data(), bin.data(), bin.size());
    // The defaults find the stuck pixel as they do without settings.
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(records[size_t(n)].columns[VONTRIX_VIDEO_CHECK_DEAD_PIXEL], n < 4 ? 0 : n - 3)
            << n;
    EXPECT_NE(log.find("*** Dead Pixel algorithm Setting ***** "), std::string::npos) << log;
    // The first text expects the setting as it was given, with the exact spacing of the log's
    // columns; the other four are the replacement messages.
    for (const char* line :
         {"QC_SETTING_DEAD_PIXEL_1_COMPLEXITY:                       cur_setting->complexity"
          "                               = 7  ",
          "QC_SETTING_DEAD_PIXEL_1_COMPLEXITY: out of range: 3 used in place of 7",
          "QC_SETTING_DEAD_PIXEL_2_PIXEL_DISTANCE: out of range: 2 used in place of 9",
          "QC_SETTING_DEAD_PIXEL_3_MAX_NEIGHBOURING_DEVIATION: out of range: 10 used in place of "
          "101",
          "QC_SETTING_DEAD_PIXEL_4_MIN_DEVIATION_DP_vs_SURROUNDING: out of range: 15 used in place "
          "of -1"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(WorkerVideo, StillImageReferencesLoadFromFilesAndUnreadableOnesAreLoggedAndSkipped) {
    wt::initLibrary();
    // 2.4 s at 25 pictures a second make the 60 records checked below. The test pattern moves, so
    // only picture 50 should match a reference taken from it.
    const vt::fs::path media = vt::makeMedia(
        "still_w.mkv", "-f lavfi -i \"testsrc2=s=320x240:r=25:d=2.4,format=yuv420p\" -c:v ffv1");
    const vt::fs::path png = vt::workDir() / "still_w50.png";
    // The reference is picture 50 of the same clip, counted from 0, as the frame numbers in the
    // records are.
    ASSERT_EQ(vt::run("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                      vt::shellQuote(media.string()) + " -vf \"select=eq(n\\,50)\" -frames:v 1 " +
                      vt::shellQuote(png.string()))
                  .exit_code,
              0);
    // Before the picture: a missing file, a FIFO nobody writes (it must not hold the run in
    // open()), a folder.
    vt::TempDir odd("still_odd");
    const vt::fs::path fifo = odd / "reference.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    vt::fs::create_directories(odd / "folder.png");
    VontrixStillImageDetails still{};
    // The order matters: the good picture comes last, so its score can only appear if the three
    // unreadable references before it are passed over and still keep their places.
    const std::string paths[4] = {(vt::workDir() / "no_such_reference.png").string(), fifo.string(),
                                  (odd / "folder.png").string(), png.string()};
    // Each byte of the path becomes one UTF-16 unit, which is exact for ASCII paths. The struct
    // was zeroed, so the units after the copied name stay null, and at most 261 units are written.
    for (int i = 0; i < 4; ++i)
        for (size_t k = 0; k < paths[i].size() && k < 261; ++k)
            still.file_names[i][k] = char16_t(paths[i][k]);
    still.num_of_inputs = 4;
    std::string log;
    std::string bin = runVideo(
        media.string(), 1,
        [](const std::string&, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
            std::memset(sel.video, 0, sizeof sel.video);
            sel.video[VONTRIX_VIDEO_CHECK_STILL_IMAGES] = 1;
        },
        [&](const std::string& key, const std::string& folder, const std::string&) {
            log = vt::readFile(folder + key + "_log.txt");
        },
        &still);
    ASSERT_EQ(bin.size(), 60u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(60);
    std::memcpy(records.data(), bin.data(), bin.size());
    for (int n = 0; n < 60; ++n) {
        // The column packs one score per byte. The fourth reference sits in bits 32 to 39 and the
        // three before it in the bits above, so c >> 40 must be 0. The unsigned type makes the
        // shift fill with zeros whatever the top bit is.
        const uint64_t c = uint64_t(records[size_t(n)].columns[VONTRIX_VIDEO_CHECK_STILL_IMAGES]);
        EXPECT_EQ(c >> 40, 0u) << n;  // the missing, FIFO and folder references
        // The reference must score a full 100 on its own picture and stay below 90 on each of the
        // other 59, which leaves a clear gap between a match and a merely similar picture.
        if (n == 50)
            EXPECT_EQ((c >> 32) & 0xff, 100u);
        else
            EXPECT_LT((c >> 32) & 0xff, 90u) << n;
    }
    // The log counts references from 0 in the order of the input, so the messages for 0, 1 and 2
    // belong to the missing file, the FIFO and the folder.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(log.find("FAILED to open image #" + std::to_string(i)), std::string::npos) << i;
}

TEST(WorkerVideo, FlashesGetTheirPseClassByEitherMethod) {
    wt::initLibrary();
    // One white picture in every five for 2 s at 25 pictures per second.
    const std::string media =
        vt::makeMedia("flash5hz_w.mkv",
                      "-f lavfi -i \"color=c=black:s=320x240:r=25:d=2,format=yuv420p,"
                      "geq=lum='if(eq(mod(N,5),1),235,16)':cb=128:cr=128\" -c:v ffv1")
            .string();
    // The same clip is judged by both methods, and the late class tells them apart: 100 by the
    // picture method, 80 by the history method. A setting that had no effect would fail one of the
    // cases.
    struct Case {
        int32_t history_method;
        int64_t late_class;  // column 36 of frames 40 to 45
    };
    for (const Case& c : {Case{0, 100}, Case{1, 80}}) {
        std::string classes;
        const auto records = runPse(media, c.history_method, classes);
        // The first picture has nothing before it to flash against, so its class must be 0 by
        // either method.
        EXPECT_EQ(records[0].columns[VONTRIX_VIDEO_CHECK_PSE], 0);
        // Frames 40 to 45 lie well past the first 25 pictures, the history window at this rate, so
        // the class has settled and does not depend on how the history starts.
        for (int n = 40; n <= 45; ++n)
            EXPECT_EQ(records[size_t(n)].columns[VONTRIX_VIDEO_CHECK_PSE], c.late_class)
                << "method " << c.history_method << " frame " << n << ": " << classes;
        // White pictures are those with n mod 5 = 1. Picture 41 is white and 42 is black again, so
        // 42 lies directly on a change of light.
        EXPECT_EQ(records[42].columns[VONTRIX_VIDEO_CHECK_FLASH], 100);
    }
}

TEST(WorkerVideo, InterlacedPicturesGetTheirPseClassFieldByField) {
    wt::initLibrary();
    // Every picture: top field white, bottom field black. Picture by picture nothing changes;
    // field by field the light flips 50 times a second.
    const std::string lines =
        "-f lavfi -i \"color=c=black:s=320x240:r=25:d=2,format=yuv420p,"
        "geq=lum='if(mod(Y\\,2)\\,16\\,235)':cb=128:cr=128\" -c:v mpeg2video -q:v 1 -g 1";
    struct Case {
        const char* name;
        const char* flags;
        int64_t late_class;  // column 36 of frames 40 to 45
    };
    for (const Case& c :
         {Case{"fields_i.mpg", " -flags +ilme+ildct -top 1", 80}, Case{"fields_p.mpg", "", 0}}) {
        // Both clips are made from the same lines and differ only in the interlacing flags. The
        // different classes, 80 and 0, must therefore come from how the stream is coded and not
        // from its content.
        const std::string media = vt::makeMedia(c.name, lines + c.flags).string();
        std::string classes;
        const auto records = runPse(media, 1, classes);
        if (c.late_class == 0) {
            // The progressive clip must have class 0 in all 50 frames, not only in the late ones:
            // any character other than "0" and the space in the joined text fails.
            EXPECT_EQ(classes.find_first_not_of("0 "), std::string::npos) << c.name;
        }
        for (int n = 40; n <= 45; ++n)
            EXPECT_EQ(records[size_t(n)].columns[VONTRIX_VIDEO_CHECK_PSE], c.late_class)
                << c.name << " frame " << n << ": " << classes;
    }
}

TEST(WorkerVideo, SceneCutErrorsAreCutsBetweenTheFieldsOfAPicture) {
    wt::initLibrary();
    // 50 pictures a second woven into 25 interlaced ones: the cut after 41 source pictures
    // falls between the fields of picture 20, the one after 80 between pictures 39 and 40.
    const vt::fs::path media = vt::makeMedia(
        "cuts_woven.mkv",
        "-filter_complex \"smptebars=s=320x240:r=50,trim=end_frame=41,setpts=PTS-STARTPTS[a];"
        "mandelbrot=s=320x240:r=50,trim=end_frame=39,setpts=PTS-STARTPTS[b];"
        "testsrc2=s=320x240:r=50,trim=end_frame=40,setpts=PTS-STARTPTS[c];"
        "[a][b][c]concat=n=3,tinterlace=mode=interleave_top,format=yuv420p[v]\" -map \"[v]\" "
        "-c:v ffv1");
    // ffmpeg's own scene detection as the outside reference: both cuts, on those pictures.
    const vt::CommandResult scenes =
        vt::run("ffprobe -v error -f lavfi -i " +
                vt::shellQuote("movie=" + media.string() + ",select=gt(scene\\,0.2)") +
                " -show_entries frame=best_effort_timestamp_time -of csv=p=0");
    ASSERT_EQ(scenes.exit_code, 0) << scenes.output;
    // At 25 pictures a second 0.8 s is picture 20 and 1.6 s is picture 40. This proves that the
    // clip really contains both cuts before the worker is judged on them.
    EXPECT_EQ(scenes.output, "0.800000\n1.600000\n");

    std::string bin =
        runVideo(media.string(), 4,
                 [](const std::string&, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
                     std::memset(sel.video, 0, sizeof sel.video);
                     sel.video[VONTRIX_VIDEO_CHECK_INTERLACING] = 1;
                     sel.video[VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR] = 1;
                 });
    ASSERT_EQ(bin.size(), 60u * sizeof(VontrixVideoFrameRecord));
    std::vector<VontrixVideoFrameRecord> records(60);
    std::memcpy(records.data(), bin.data(), bin.size());
    std::string found, measures;
    for (const auto& r : records) {
        // The interlacing values are gathered only for the failure message, where they help to
        // tell why a cut was reported or missed.
        measures += std::to_string(r.columns[VONTRIX_VIDEO_CHECK_INTERLACING]) + " ";
        if (r.columns[VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR] > 0)
            found += std::to_string(r.columns[0]) + " ";
    }
    // Only the cut inside a picture is an error; the clean cut at 40 is none.
    EXPECT_EQ(found, "20 ") << "interlacing: " << measures;
}

TEST(WorkerVideo, CrossFrameChecksRunAtEveryFrameRate) {
    wt::initLibrary();
    // The flash histories and the PSE history follow the stream's rate (144 fits them).
    struct Case {
        const char* rate;
        size_t frames;
    };
    // The clips last half a second and a started picture counts: 12.5 pictures at 25 give 13, and
    // 11.99 at 24000/1001 give 12.
    for (const Case& c : {Case{"24000/1001", 12}, Case{"25", 13}, Case{"50", 25}, Case{"60", 30},
                          Case{"144", 72}}) {
        // The slash in "24000/1001" cannot be part of a file name. The first two characters are
        // enough to recognise that rate, as no other rate in the list begins with 24.
        const std::string media =
            vt::makeMedia(std::string("rate_") +
                              (c.rate[0] == '2' && c.rate[1] == '4' ? "23976" : c.rate) + ".mkv",
                          std::string("-f lavfi -i \"testsrc2=s=160x120:r=") + c.rate +
                              ":d=0.5,format=yuv420p\" -c:v ffv1")
                .string();
        for (int32_t method : {0, 1}) {
            std::string bin = runVideo(
                media, 4,
                [&](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection& sel) {
                    // The selection is not cleared first, so these checks are added to those
                    // already chosen and all of them share one run at each rate.
                    for (int id :
                         {VONTRIX_VIDEO_CHECK_FLASH, VONTRIX_VIDEO_CHECK_PSE,
                          VONTRIX_VIDEO_CHECK_DEAD_PIXEL, VONTRIX_VIDEO_CHECK_MOS_SEQ,
                          VONTRIX_VIDEO_CHECK_HDR_MAXFALL, VONTRIX_VIDEO_CHECK_DIFF_FRAMES})
                        sel.video[id] = 1;
                    s.qc_paramter_settings[QC_SETTING_PSE_STANDARD] = method;
                });
            // The size must be right before the copy, which takes bin.size() bytes into exactly
            // c.frames records.
            ASSERT_EQ(bin.size(), c.frames * sizeof(VontrixVideoFrameRecord)) << c.rate;
            std::vector<VontrixVideoFrameRecord> records(c.frames);
            std::memcpy(records.data(), bin.data(), bin.size());
            for (size_t n = 0; n < c.frames; ++n) {
                const int64_t* col = records[n].columns;
                EXPECT_EQ(col[0], int64_t(n));
                EXPECT_GE(col[VONTRIX_VIDEO_CHECK_PSE], 0);
                EXPECT_LE(col[VONTRIX_VIDEO_CHECK_PSE], 100);
                // The last three frames leave the window in the flush, where the sequence
                // score is not handed back.
                if (n + 3 < c.frames) {
                    EXPECT_GE(col[VONTRIX_VIDEO_CHECK_MOS_SEQ], 1) << c.rate << " frame " << n;
                }
            }
        }
    }
}

TEST(WorkerVideo, ResultsThatCannotBeWrittenEndTheRunWithAnError) {
    wt::initLibrary();
    // 40 s at 25 pictures a second are 1000 pictures, so the run should still be busy when its
    // result file is replaced.
    const std::string media =
        vt::makeMedia("long.mkv",
                      "-f lavfi -i \"testsrc2=s=160x120:r=25:d=40,format=yuv420p\" -c:v ffv1")
            .string();
    vt::TempDir dir("writefail");
    // The project is driven by hand here and not through runVideo, because the file has to be
    // replaced between the start and the end of the run.
    wt::Project p = wt::createProject(media, dir, "writefail");
    ASSERT_EQ(p.create_result, 0);
    VontrixAnalysisSettings s = wt::analysisSettings(p, ANALYSE_VIDEO);
    VontrixCheckSelection sel;
    std::memset(&sel, 0, sizeof sel);
    sel.video[VONTRIX_VIDEO_CHECK_BLACKNESS] = 1;
    ASSERT_EQ(Vontrix_Project_Init(p.key.c_str(), &s, &sel, nullptr), 0);
    ASSERT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    // Once the worker has made its record file, a folder takes the file's place.
    const vt::fs::path bin =
        dir.dir() + std::string(s.video_sub_guid, strnlen(s.video_sub_guid, 40)) + "_video.bin";
    bool replaced = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    VontrixProjectInfo status{};
    while (std::chrono::steady_clock::now() < end) {
        // Nothing happens until the worker has created the file, and the flag makes sure that the
        // replacement is done only once.
        if (!replaced && vt::fs::is_regular_file(bin)) {
            vt::fs::remove(bin);
            // Opening a folder for writing fails for every user, even for root, whom read-only
            // permissions would not stop.
            vt::fs::create_directory(bin);
            replaced = true;
        }
        Vontrix_GetStatus(p.key.c_str(), &status);
        // The replaced flag guards the exit: the status starts zeroed, so is_running can be 0
        // before the worker has got going, and the loop would end too early.
        if (replaced && status.is_running == 0) break;
        // Looking every 2 ms catches the new file early in the run. After the replacement only the
        // end is awaited, and 50 ms will do.
        std::this_thread::sleep_for(std::chrono::milliseconds(replaced ? 50 : 2));
    }
    ASSERT_TRUE(replaced);
    // This also fails when the loop ended by its 60 s limit with the worker still running, so a
    // hang is not taken for an orderly end.
    EXPECT_EQ(status.is_running, 0);
    EXPECT_EQ(status.error, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE);
    Vontrix_Project_Terminate(p.key.c_str());
}

TEST(WorkerVideo, PseHistoryWindowIsTheFrameRateRounded) {
    wt::initLibrary();
    // NTSC rates are not whole: their windows are the next whole number, not the truncated one.
    const struct {
        // 30000/1001 is about 29.97 and 60000/1001 about 59.94. Truncation would give 29 and 59,
        // rounding gives 30 and 60; 25 shows that a whole rate stays as it is.
        const char* rate;
        int window;
    } kRates[] = {{"30000/1001", 30}, {"60000/1001", 60}, {"25", 25}};
    for (const auto& r : kRates) {
        const std::string media =
            vt::makeMedia("rate.mkv", std::string("-f lavfi -i \"testsrc2=s=160x120:r=") + r.rate +
                                          ":d=0.4,format=yuv420p\" -c:v ffv1")
                .string();
        std::string log;
        runVideo(
            media, 1,
            [](const std::string&, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
                std::memset(sel.video, 0, sizeof sel.video);
                sel.video[VONTRIX_VIDEO_CHECK_FLASH] = 1;
                sel.video[VONTRIX_VIDEO_CHECK_PSE] = 1;
            },
            [&](const std::string& key, const std::string& folder, const std::string&) {
                log = vt::readFile(folder + key + "_log.txt");
            });
        // The window is not part of the records, so the test reads it from the line that the
        // worker writes to its log.
        const std::string line = "PSE history window = " + std::to_string(r.window) + " pictures";
        EXPECT_NE(log.find(line), std::string::npos) << r.rate << " fps: " << line;
    }
}

namespace {

// Which pixels of a CIE image are lit (marked cells and the diagram's lines): its luma,
// decoded by ffmpeg, above black.
std::vector<bool> litPixels(const std::string& image, const vt::fs::path& raw) {
    // Raw grey output has one byte per pixel and no header, so index i is the same pixel in two
    // images of equal size. The marking colours do not matter, only whether a pixel is above
    // black.
    const vt::CommandResult r =
        vt::run("ffmpeg -v error -y -i " + vt::shellQuote(image) + " -pix_fmt gray -f rawvideo " +
                vt::shellQuote(raw.string()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string bytes = vt::readFile(raw);
    std::vector<bool> lit(bytes.size());
    // Without the cast, brightness from 128 up would be negative where char is signed and would
    // count as unlit.
    for (size_t i = 0; i < bytes.size(); ++i) lit[i] = uint8_t(bytes[i]) > 0;
    return lit;
}

}  // namespace

TEST(WorkerVideo, AFramesCieImageMarksTheCellsOfTheStreamMapOfTheSamePicture) {
    wt::initLibrary();
    // One 10-bit PQ picture of saturated colour bars: its frame map is measured with the run's
    // PQ and BT.2020 tables, as the stream map is, not as 8-bit BT.709 pictures.
    const std::string media =
        vt::makeMedia("pq_one.mkv",
                      "-f lavfi -i \"smptehdbars=s=320x180:r=25:d=0.04,format=yuv420p10le\" "
                      "-frames:v 1 -color_trc smpte2084 -color_primaries bt2020 "
                      "-colorspace bt2020nc -c:v ffv1")
            .string();
    vt::TempDir work("cie_masks");
    std::string frameImage, streamImage;
    runVideo(
        media, 1,
        [](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection& sel) {
            std::memset(sel.video, 0, sizeof sel.video);
            sel.video[VONTRIX_VIDEO_CHECK_HDR_MAXFALL] = 1;
            sel.video[VONTRIX_VIDEO_CHECK_HDR_MAXCLL] = 1;
            s.qc_paramter_settings[QC_SETTING_COLOR_PRIMARIES] = 9;
            s.qc_paramter_settings[QC_SETTING_TRANSFER_CHARACTERISTICS] = 16;
        },
        [&](const std::string& key, const std::string& folder, const std::string& guid) {
            // Copied out: the project's folder goes with the run.
            streamImage = (work / "stream.png").string();
            vt::fs::copy_file(folder + guid + "_Cie.png", streamImage);
            auto request = std::make_unique<VontrixDecodeFrameRequest>();
            request->frame_number = 0;
            // The modes are flags joined with OR: the frame's CIE image, its cell marking, and PNG
            // as the file type, which the search for the name below relies on.
            request->store_frame_mode =
                VONTRIX_STORE_CIE_FRAME | VONTRIX_STORE_CIE_MARKING | VONTRIX_STORE_PNG;
            request->timeout_ms = 60000;
            // If this fails only the lambda ends. frameImage then stays empty and the check after
            // the run stops the test.
            ASSERT_EQ(Vontrix_DecodeFrame(key.c_str(), request.get()), 0);
            // The search goes through all subfolders, so the test does not depend on where the
            // image is put. The 16-digit number in the ending separates it from the stream's own
            // "_Cie.png".
            for (const auto& item : vt::fs::recursive_directory_iterator(folder))
                if (item.path().filename().string().ends_with("_0000000000000000_Cie.png")) {
                    frameImage = (work / "frame.png").string();
                    vt::fs::copy_file(item.path(), frameImage);
                }
        });
    ASSERT_FALSE(frameImage.empty()) << "no frame CIE image";
    ASSERT_TRUE(vt::fs::exists(streamImage));
    const std::vector<bool> frame = litPixels(frameImage, work / "frame.gray");
    const std::vector<bool> stream = litPixels(streamImage, work / "stream.gray");
    // Both sizes are settled before the loop, which uses the index of one image on the other: 800
    // * 900 = 720000 pixels each.
    ASSERT_EQ(frame.size(), 800u * 900u);
    ASSERT_EQ(stream.size(), frame.size());
    size_t differing = 0, lit = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        // A bool adds 0 or 1, so this counts the pixels that are lit in just one of the two
        // images.
        differing += frame[i] != stream[i];
        lit += frame[i];
    }
    // Two entirely black images would also agree, so at least one lit pixel is required for the
    // comparison to mean anything.
    EXPECT_GT(lit, 0u);
    EXPECT_EQ(differing, 0u) << "of " << lit << " lit pixels";
}
