// The checks over the window of finished frames: sequence score, flash classes of the PSE
// column, scene cut inside a frame and the DV level spike; the dead-pixel history against a
// plain scan of its 999 older records, and the steadiness test.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "VqaHelper.h"

namespace {

constexpr int kPse = VONTRIX_VIDEO_CHECK_PSE, kQuality = VONTRIX_VIDEO_CHECK_PICTURE_QUALITY,
              kMos = VONTRIX_VIDEO_CHECK_MOS_SEQ, kDv = VONTRIX_VIDEO_CHECK_DV_ARTIFACTS;

// Classes given to a run of flag words, one frame after another.
std::vector<int32_t> classify(FlashHistories& h, const std::vector<int32_t>& words) {
    std::vector<int32_t> out;
    for (int32_t w : words) out.push_back(h.Classify(w));
    return out;
}

std::vector<int32_t> repeat(int32_t w, int n) { return std::vector<int32_t>(size_t(n), w); }

}  // namespace

TEST(SequenceScore, SteadyScoresPullTheSequenceScoreByTwo) {
    struct Case {
        int32_t q;
        std::vector<int32_t> expected;  // S after each step from 50
    };
    const Case cases[] = {
        {80, {52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 74, 76, 74}},
        {81, {52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 76, 78}},
        {50, {48, 46, 44, 46, 44}},
    };
    for (const Case& c : cases) {
        MosSeqState s;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            s.current = s.copy = c.q;
            s = vqa_calc_mos_seq(s, 2);
            EXPECT_EQ(s.sequence, c.expected[i]) << "q " << c.q << " step " << i;
        }
    }
    // A score of 5 or less drives it to 1 and holds it there.
    MosSeqState s;
    for (int i = 0; i < 40; ++i) {
        s.current = 5;
        s = vqa_calc_mos_seq(s, 2);
    }
    EXPECT_EQ(s.sequence, 1);
}

TEST(SequenceScore, WindowWritesTheOldestFrameOrMinusOneWhenOff) {
    VqaFrameResult w[4] = {};
    for (auto& f : w) f.columns[kQuality] = 80;
    VqaHelper on;
    on.SetCheckMode(kMos, 1);
    on.vqa_analyse_sequence(w, 4);
    EXPECT_EQ(w[3].columns[kMos], 52);
    EXPECT_EQ(w[3].columns[kQuality], 80);
    EXPECT_EQ(w[2].columns[kMos], 0);

    // Off: -1 in MOS_Seq; a selected quality score keeps its value, an unselected one is -1.
    for (int quality : {1, 0}) {
        VqaFrameResult v[4] = {};
        for (auto& f : v) f.columns[kQuality] = 80;
        VqaHelper off;
        off.SetCheckMode(kQuality, quality);
        off.vqa_analyse_sequence(v, 4);
        EXPECT_EQ(v[3].columns[kMos], -1);
        EXPECT_EQ(v[3].columns[kQuality], quality ? 80 : -1);
    }
}

TEST(FlashClasses, FlagSequencesGiveTheirPseClass) {
    struct Case {
        const char* name;
        std::vector<int32_t> words;  // earlier frames
        int32_t expected;            // class of the frame after them
    };
    const Case cases[] = {
        {"four luminance flashes", repeat(PSE_FLAG_LUMA_FLASH, 4), 100},
        {"a first transition and three flashes", {1, 2, 2, 2}, 100},
        {"four red flashes", repeat(PSE_FLAG_RED_FLASH, 4), 90},
        {"two red and two luminance flashes", {4, 2, 4, 2}, 100},
        {"two luminance flashes", {2, 0, 2}, 50},
        {"three red flashes", {4, 4, 4}, 40},
        {"one transition", {1}, 0},
        {"ten strong stripes", repeat(PSE_FLAG_STRONG_STRIPES, 10), 70},
        {"ten vertical stripes", repeat(PSE_FLAG_VERTICAL_STRIPES, 10), 20},
        {"nine horizontal stripes", repeat(PSE_FLAG_HORIZONTAL_STRIPES, 9), 0},
        {"fifteen low-threshold flashes", repeat(PSE_FLAG_LOW_THRESHOLD_FLASH, 15), 30},
        {"nothing", repeat(0, 200), 0},
    };
    for (const Case& c : cases) {
        FlashHistories h(25);
        classify(h, c.words);
        EXPECT_EQ(h.Classify(0), c.expected) << c.name;
    }

    // Low-threshold flashes rising at least five times in each of five seconds: class 80.
    FlashHistories h(25);
    std::vector<int32_t> words;
    for (int i = 0; i < 125; ++i) words.push_back(i % 4 == 0 ? PSE_FLAG_LOW_THRESHOLD_FLASH : 0);
    classify(h, words);
    EXPECT_EQ(h.Classify(0), 80);
}

TEST(FlashClasses, AFramesOwnWordCountsFromTheNextFrameOnAndFrameZeroIsZero) {
    FlashHistories h(25);
    std::vector<int32_t> got = classify(h, repeat(PSE_FLAG_LUMA_FLASH, 6));
    EXPECT_EQ(got, (std::vector<int32_t>{0, 0, 50, 50, 100, 100}));
}

TEST(FlashClasses, HistoriesFollowTheFrameRateUpTo149) {
    // The one-second rules look back F + 1 frames at every rate; nothing is written past a
    // history (sanitizer builds watch this).
    for (int rate : {1, 23, 25, 50, 60, 120, 144, 149, 150, 1000}) {
        FlashHistories h(rate);
        const int f = std::min(rate, 149);
        EXPECT_EQ(h.FrameRate(), f);
        std::vector<int32_t> words = repeat(PSE_FLAG_STRONG_STRIPES, 10);
        for (int i = 0; i < f - 9; ++i) words.push_back(0);
        classify(h, words);
        // The oldest stripe word is now F + 1 frames back: still inside the window; one
        // frame later it has left.
        EXPECT_EQ(h.Classify(0), f + 1 >= 10 ? 70 : 0) << rate;
        EXPECT_EQ(h.Classify(0), 0) << rate;
    }
}

TEST(SequenceChecks, SceneCutStandsOutAboveBothNeighbours) {
    struct Case {
        int64_t newest, middle, oldest, cut;
    };
    const Case cases[] = {
        {10, 40, 12, 38}, {10, 40, 25, 0},  {10, 25, 9, 0},
        {0, 200, 0, 100}, {10, 26, 10, 26}, {-5, 20, 3, 12},
    };
    for (const Case& c : cases) {
        VqaFrameResult w[4] = {};
        w[0].columns[VONTRIX_VIDEO_CHECK_INTERLACING] = c.newest;
        w[1].columns[VONTRIX_VIDEO_CHECK_INTERLACING] = c.middle;
        w[2].columns[VONTRIX_VIDEO_CHECK_INTERLACING] = c.oldest;
        w[1].columns[VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR] = 77;
        vqa_check_scene_cut(w);
        EXPECT_EQ(w[1].columns[VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR], c.cut) << c.middle;
    }
}

TEST(SequenceChecks, DvLevelSpikesRaiseTheDvColumnAndCapIt) {
    struct Case {
        const char* name;
        int64_t highest[4];  // column 20 at positions 0..3 (10-bit codes)
        int64_t lowest[4];   // column 19
        int64_t dv2_before, dv2_after, dv1_after;
    };
    const Case cases[] = {
        // A rise of 50 scaled units from position 3 to 2, then back: flag 2.
        {"spike", {480, 480, 960, 480}, {0, 0, 0, 0}, 10, 60, 0},
        {"spike capped", {480, 480, 960, 480}, {0, 0, 0, 0}, 70, 100, 0},
        // A small rise gives flag 1 only: no change.
        {"small", {480, 480, 528, 480}, {0, 0, 0, 0}, 10, 10, 0},
        // Two small spikes (luma up, lowest down) add up to flag 2.
        {"two small", {480, 480, 528, 480}, {480, 480, 432, 480}, 10, 20, 0},
    };
    for (const Case& c : cases) {
        VqaFrameResult w[4] = {};
        for (int i = 0; i < 4; ++i) {
            w[i].columns[VONTRIX_VIDEO_CHECK_HIGHEST_LUMA] = c.highest[i];
            w[i].columns[VONTRIX_VIDEO_CHECK_LOWEST_LUMA] = c.lowest[i];
        }
        w[2].columns[kDv] = c.dv2_before;
        vqa_check_dv_sequence(w, 4);
        EXPECT_EQ(w[2].columns[kDv], c.dv2_after) << c.name;
        EXPECT_EQ(w[1].columns[kDv], c.dv1_after) << c.name;
    }
}

TEST(SequenceChecks, PseClassReplacesTheOldestFramesFlagWord) {
    VqaHelper h;
    h.SetCheckMode(kPse, 1);
    h.SetFrameRate(25);
    for (int n = 0; n < 6; ++n) {
        VqaFrameResult w[4] = {};
        w[3].columns[kPse] = PSE_FLAG_LUMA_FLASH;
        h.vqa_analyse_sequence(w, 4);
        EXPECT_EQ(w[3].columns[kPse], n < 2 ? 0 : n < 4 ? 50 : 100) << n;
    }
    // Another PSE method leaves the column alone.
    VqaHelper other;
    other.SetCheckMode(kPse, 4);
    VqaFrameResult w[4] = {};
    w[3].columns[kPse] = 55;
    other.vqa_analyse_sequence(w, 4);
    EXPECT_EQ(w[3].columns[kPse], 55);
}

namespace {

// The history as a plain list of records, counted by scanning every older record.
struct ScanHistory {
    std::vector<DeadPixelRecord> entries;  // newest first, at most 1,000
    int64_t pushAndCount(DeadPixelRecord r, std::vector<int16_t>& repeats) {
        DeadPixelRecord e = r;
        if (r.examined == 0) {
            e = entries.empty() ? DeadPixelRecord{} : entries.front();
            e.examined = 0;
            e.frame_number = r.frame_number;
        }
        entries.insert(entries.begin(), e);
        if (entries.size() > 1000) entries.pop_back();
        repeats.clear();
        if (e.count == 0) return 0;
        int largest = 0;
        for (int i = 0; i < e.count; ++i) {
            int k = 0;
            for (size_t j = 1; j < entries.size(); ++j)
                for (int m = 0; m < entries[j].count; ++m)
                    k += entries[j].positions[m].x == e.positions[i].x &&
                         entries[j].positions[m].y == e.positions[i].y;
            entries.front().positions[i].repeats = int16_t(k);
            repeats.push_back(int16_t(k));
            largest = std::max(largest, k);
        }
        return 1 + largest;
    }
};

}  // namespace

TEST(DeadPixelHistory, CountsEqualAScanOfEveryOlderRecord) {
    std::mt19937 rng(18);
    DeadPixelHistory history;
    ScanHistory scan;
    std::vector<int16_t> expected;
    for (int frame = 0; frame < 2500; ++frame) {
        DeadPixelRecord r{};
        r.frame_number = frame;
        r.examined = rng() % 3 != 0;
        // Few distinct places, so that positions repeat, sometimes twice in one record.
        r.count = int(rng() % 12);
        if (rng() % 50 == 0) r.count = 150;
        for (int i = 0; i < r.count; ++i)
            r.positions[i] = DeadPixelPosition{int16_t(rng() % 9), int16_t(rng() % 7), 0};
        history.vqa_push_dead_pixel_history(r);
        const int64_t got = history.vqa_count_dead_pixel_repeats(r);
        ASSERT_EQ(got, scan.pushAndCount(r, expected)) << "frame " << frame;
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(r.positions[i].repeats, expected[i]) << "frame " << frame << " place " << i;
    }
}

TEST(DeadPixelHistory, StuckPixelCountsUpToAThousand) {
    DeadPixelHistory h;
    DeadPixelRecord empty{};
    h.vqa_push_dead_pixel_history(empty);
    EXPECT_EQ(h.vqa_count_dead_pixel_repeats(empty), 0);  // no positions
    int64_t last = 0;
    for (int frame = 1; frame <= 1200; ++frame) {
        DeadPixelRecord r{};
        r.examined = 1;
        r.count = 1;
        r.frame_number = frame;
        r.positions[0] = DeadPixelPosition{100, 50, 0};
        h.vqa_push_dead_pixel_history(r);
        last = h.vqa_count_dead_pixel_repeats(r);
        if (frame == 1) {
            EXPECT_EQ(last, 1);
        }
    }
    EXPECT_EQ(last, 1000);
}

TEST(DeadPixelHistory, SteadinessAcceptsSmallEvenSteps) {
    struct Case {
        std::vector<uint8_t> samples;
        bool steady;
    };
    const Case cases[] = {
        {{100, 100, 101, 100}, true},
        {{100, 110, 100, 100}, false},
        {{100, 100, 100, 109}, false},
        {{50, 52, 50, 52}, true},
        {{7, 7}, true},
    };
    for (const Case& c : cases) {
        std::vector<const uint8_t*> p;
        for (const uint8_t& s : c.samples) p.push_back(&s);
        EXPECT_EQ(vqa_dead_pixel_is_steady(p.data(), int(p.size()), 10), c.steady)
            << int(c.samples[1]);
    }
}
