// Flash and PSE, picture method: the light tables against their printed rows, the area rule,
// and clips made by ffmpeg: white and red flashes, stripes, and the same codes read as SDR,
// HLG and PQ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "EngineHarness.h"
#include "checks/FlashCheck.h"
#include "checks/FlashClass.h"
#include "checks/PseHistory.h"

namespace {

constexpr int kFlash = VONTRIX_VIDEO_CHECK_FLASH, kPse = VONTRIX_VIDEO_CHECK_PSE;

RawVideo clip(const std::string& name, const std::string& geq, double seconds = 0.8) {
    return GeqClip(name, geq, seconds, "yuv444p");
}

std::vector<VqaFrameResult> runFlash(const RawVideo& v, int transfer = 0, int primaries = 1) {
    EngineRun run;
    run.analysis_groups = 3;
    run.transfer_kind = transfer;
    run.primaries_kind = primaries;
    return RunEngine(v, SettingsWith({kFlash, kPse}), run);
}

// A DC picture of W x H blocks at one luma, with neutral chroma.
struct DcPicture {
    int w, h;
    std::vector<uint8_t> y, c;
    DcPicture(int w_, int h_, int luma)
        : w(w_), h(h_), y(size_t(w_ * h_), uint8_t(luma)), c(y.size(), 128) {}
    FlashPicture view() const {
        PlaneView py{y.data(), w, w, h, 1}, pc{c.data(), w, w, h, 1};
        return FlashPicture{py, pc, pc};
    }
};

}  // namespace

TEST(FlashTables, ComputedTablesMatchTheirPrintedRows) {
    struct Row {
        int code;
        double a, b, c;
    };
    const Row rows[] = {{20, 0.01, 0.01, 0.02},         {50, 2.29, 1.11, 3.06},
                        {100, 20.06, 27.05, 26.83},     {130, 41.74, 113.17, 56.04},
                        {160, 73.12, 418.9, 117.23},    {200, 131.68, 2248.67, 356.3},
                        {230, 189.22, 8047.52, 861.28}, {235, 200.0, 10000.0, 1000.0}};
    for (const Row& r : rows) {
        auto near = [&](double got, double printed) {
            EXPECT_NEAR(got, printed, std::max(0.006, printed * 0.001)) << "code " << r.code;
        };
        near(PseTransferTableA()[size_t(r.code)], r.a);
        near(PseTransferTableB()[size_t(r.code)], r.b);
        near(PseTransferTableC()[size_t(r.code)], r.c);
        // Constant up to the next start code.
        EXPECT_EQ(PseTransferTableB()[size_t(std::min(r.code + 4, 255))],
                  PseTransferTableB()[size_t(r.code)]);
    }
    EXPECT_EQ(&PseHdrTable(2), &PseTransferTableB());  // PQ
    EXPECT_EQ(&PseHdrTable(1), &PseTransferTableC());  // HLG
    EXPECT_DOUBLE_EQ(PsePictureTable()[16], 0.0);
    EXPECT_DOUBLE_EQ(PsePictureTable()[240], 200.0);
}

TEST(FlashTables, AreaSharesFollowTheirFormula) {
    // 40 x 100 DC blocks: margins 2 rows and 1 column; the area counts the column margin
    // against the height and the row margin against the width: (100 - 2) x (40 - 4) blocks.
    DcPicture dark(40, 100, 16);
    FlashParams p;
    struct Case {
        int samples;  // brighter 2 x 2 samples, in sampling order
        int flags;
    };
    // Shares are whole percents: 928 blocks are 26 % of (3,528 + 1), but only 25 % of the
    // 3,648 blocks that the margins of their own directions would give.
    for (const Case& c : {Case{232, 1}, Case{229, 0}}) {
        DcPicture bright(40, 100, 16);
        int n = 0;
        for (int y = 2; y + 1 < 98 && n < c.samples; y += 2)
            for (int x = 1; x + 1 < 39 && n < c.samples; x += 2, ++n)
                for (int k = 0; k < 4; ++k) bright.y[size_t((y + k / 2) * 40 + x + k % 2)] = 235;
        FlashTransition t = CompareLuminance(dark.view(), bright.view(), p, 20.0, 25, false);
        EXPECT_EQ(t.flags, c.flags) << c.samples;
    }
}

TEST(FlashCheck, FiveHertzWhiteFlashesGiveOneHundred) {
    // One white picture in every five, 2 s at 25 pictures per second.
    RawVideo v = clip("flash5hz.mkv", "lum='if(eq(mod(N,5),1),235,16)':cb=128:cr=128", 2.0);
    ASSERT_EQ(v.frames.size(), 50u);
    std::vector<VqaFrameResult> r = runFlash(v);
    for (size_t n = 0; n < r.size(); ++n) {
        // Frame n sees the flash at n - 1 between n and n - 2.
        const bool found = n % 5 == 2;
        EXPECT_EQ(r[n].columns[kFlash], found ? 100 : 0) << n;
        EXPECT_EQ((r[n].columns[kPse] & PSE_FLAG_LUMA_FLASH) != 0, found) << n;
    }
    // The classes over the flag words: the flashes keep coming, so the class reaches 100.
    FlashHistories h(25);
    int32_t last = 0;
    for (const auto& f : r) last = h.Classify(int32_t(f.columns[kPse]));
    EXPECT_EQ(last, 100);
}

TEST(FlashCheck, TwoPictureFlashIsFoundThreeBackWithoutAMeanChange) {
    RawVideo v = clip("flash2.mkv", "lum='if(between(mod(N,8),1,2),235,16)':cb=128:cr=128");
    std::vector<VqaFrameResult> r = runFlash(v);
    // Frame 11: 8 and 11 dark, 9 and 10 white.
    EXPECT_NE(r[11].columns[kPse] & PSE_FLAG_LUMA_FLASH, 0);
    EXPECT_EQ(r[11].columns[kFlash], 0);
}

TEST(FlashCheck, RedFlashesAndStripesSetTheirBits) {
    struct Case {
        const char* name;
        const char* geq;
        int frame;
        int32_t bits;
    };
    const Case cases[] = {
        {"red",
         "lum='if(eq(mod(N,5),1),81,126)':cb='if(eq(mod(N,5),1),90,128)':cr='if(eq(mod(N,5),1),240,"
         "128)'",
         7, PSE_FLAG_RED_FLASH},
        {"vertical stripes", "lum='if(lt(mod(X,32),16),235,16)':cb=128:cr=128", 5,
         PSE_FLAG_VERTICAL_STRIPES | PSE_FLAG_STRONG_STRIPES},
        {"horizontal stripes", "lum='if(lt(mod(Y,32),16),235,16)':cb=128:cr=128", 5,
         PSE_FLAG_HORIZONTAL_STRIPES | PSE_FLAG_STRONG_STRIPES},
        {"grey", "lum=126:cb=128:cr=128", 5, 0},
    };
    for (const Case& c : cases) {
        std::vector<VqaFrameResult> r =
            runFlash(clip(std::string("pse_") + c.name + ".mkv", c.geq));
        EXPECT_EQ(r[size_t(c.frame)].columns[kPse], c.bits) << c.name;
    }
}

TEST(FlashCheck, TransferTablesFollowTheStreamsTransfer) {
    // Codes 100 and 120: 15 cd/m2 apart in SDR, 18 in HLG (table C), 44 in PQ (table B).
    RawVideo v = clip("flash_codes.mkv", "lum='if(eq(mod(N,5),1),120,100)':cb=128:cr=128");
    struct Case {
        const char* name;
        int transfer, primaries;
        bool flash;
    };
    const Case cases[] = {{"SDR", 0, 1, false}, {"HLG", 1, 2, false}, {"PQ", 2, 2, true}};
    for (const Case& c : cases) {
        std::vector<VqaFrameResult> r = runFlash(v, c.transfer, c.primaries);
        EXPECT_EQ((r[7].columns[kPse] & PSE_FLAG_LUMA_FLASH) != 0, c.flash) << c.name;
    }
}

TEST(FlashCheck, FadeFromBlackStaysInRange) {
    RawVideo v = clip("fade.mkv", "lum='min(16+N*12,235)':cb=128:cr=128");
    for (const VqaFrameResult& f : runFlash(v)) {
        EXPECT_GE(f.columns[kFlash], 0);
        EXPECT_LE(f.columns[kFlash], 100);
        EXPECT_LE(f.columns[kPse], 100);
    }
}

TEST(PseHistoryMethod, TransitionsOfAFlashFromBlack) {
    DcPicture black(4, 4, 16), white(4, 4, 235);
    PseHistoryParams p;
    PseTransitionBlock up = RecordPseTransition(white.view(), black.view(), p);
    EXPECT_EQ(up.inc_class, 13);  // 200 cd/m2: strong
    EXPECT_EQ(up.inc_mean, 200);
    EXPECT_EQ(up.dec_class, 0);
    EXPECT_EQ(up.global_flag, 64);
    EXPECT_EQ(up.global_share, 100);  // from a mean of 0
    EXPECT_EQ(up.global_change, 100);
    PseTransitionBlock down = RecordPseTransition(black.view(), white.view(), p);
    EXPECT_EQ(down.dec_class, 14);
    EXPECT_EQ(down.inc_class, 0);
    // A single block still has its largest change.
    DcPicture b1(1, 1, 16), w1(1, 1, 100);
    EXPECT_EQ(RecordPseTransition(w1.view(), b1.view(), p).inc_class, 0);  // no block left over
    // Tables by transfer: PQ content reads table B, HLG table C.
    EXPECT_EQ(&PseHistoryTable(2), &PseTransferTableB());
    EXPECT_EQ(&PseHistoryTable(1), &PseTransferTableC());
    EXPECT_EQ(&PseHistoryTable(0), &PseTransferTableA());
}

TEST(PseHistoryMethod, ClassesOfMarkedFlashesAndGlobalChanges) {
    struct Case {
        const char* name;
        int flashes;  // rise then fall, every other entry, newest first
        int global;   // entries with a global change among the newest
        bool red;
        int32_t expected;
    };
    const Case cases[] = {
        // Back-to-back flashes mark each fall and each rise that follows a fall: 2f - 1 marks.
        {"nothing", 0, 0, false, 0},
        {"two flashes, three marks", 2, 0, false, 50},
        {"three flashes, five marks", 3, 0, false, 50},
        {"four flashes, seven marks", 4, 0, false, 100},
        {"five flashes, nine marks", 5, 0, false, 100},
        {"six flashes, eleven marks", 6, 0, false, 80},
        {"four global changes", 0, 4, false, 95},
        {"two global changes", 0, 2, false, 55},
        {"a red flash", 0, 0, true, 40},
    };
    for (const Case& c : cases) {
        std::vector<PseTransitionRecord> records(60);  // oldest first
        const int n = int(records.size());
        for (int i = 0; i < n; ++i) records[size_t(i)] = PseTransitionRecord{i + 1, {}};
        for (int f = 0; f < c.flashes; ++f) {
            records[size_t(n - 2 - 2 * f)].blocks[0].inc_class = 13;
            records[size_t(n - 1 - 2 * f)].blocks[0].dec_class = 14;
        }
        for (int g = 0; g < c.global; ++g)
            records[size_t(n - 1 - 3 * g)].blocks[0].global_flag = 64;
        if (c.red) {
            records[size_t(n - 3)].blocks[0].red_inc_class = 17;
            records[size_t(n - 2)].blocks[0].red_dec_class = 18;
        }
        PseHistory h;
        PseHistoryParams p;
        p.pictures_per_second = 25;
        int32_t last = 0;
        for (const auto& r : records) last = h.PseHistoryEvaluation(r, p);
        EXPECT_EQ(last, c.expected) << c.name;
    }
    PseHistory h;
    EXPECT_EQ(h.PseHistoryEvaluation(PseTransitionRecord{}, PseHistoryParams{}), 0);  // frame 0
}
