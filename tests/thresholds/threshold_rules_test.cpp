// Threshold rules: rule texts parsed into entries, display texts, and evaluation of a rule
// block against frame values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "thresholds/threshold_rules.h"
#include "vontrix/thresholds.h"

using namespace vontrix::thresholds;

namespace {

// Checks the rule functions on a block held in plain memory, without a project. This helper turns
// a rule text into a setting and passes it to addRule; the parsing and display tests then inspect
// the stored entry. For evaluation, the block goes through run() together with the enabled checks
// and a frame record, and the answer comes back with counts, flags and the store request. Each
// test starts from a zeroed block, because entry and condition numbers continue from the rules
// already in it.
struct Block {
    std::unique_ptr<VontrixThresholdBlock> block = std::make_unique<VontrixThresholdBlock>();
    // Zeroes the bytes of the whole block, padding included, since the tests on refused texts
    // compare unused entries with memcmp.
    Block() { std::memset(static_cast<void*>(block.get()), 0, sizeof *block); }

    int32_t add(const std::string& text, int32_t store_mode = 0, int32_t w = 0, int32_t h = 0,
                const std::u16string& display = u"") {
        VontrixThresholdSetting s{};
        std::strncpy(s.rule, text.c_str(), sizeof s.rule - 1);
        // A fixed mark that the parsing test looks for in user_value.
        s.caller_value = 77;
        s.store_mode = store_mode;
        s.thumb_width = w;
        s.thumb_height = h;
        // copy() writes no terminator. At most 255 units are copied, so the last unit of the
        // zeroed field stays 0 and ends the text.
        display.copy(s.display_text, 255);
        const int32_t r = addRule(*block, s);
        // The entry number is checked only after success; a refused rule has no entry to be
        // compared with.
        if (r == 0) {
            EXPECT_EQ(s.entry_number, block->entry_count);
        }
        return r;
    }
    // Needs at least one stored rule: with a count of 0 the index would be -1. After a refused
    // rule it still gives the last accepted one.
    const VontrixThresholdEntry& last() const { return block->entries[block->entry_count - 1]; }
};

std::u16string textOf(const VontrixThresholdEntry& e) { return std::u16string(e.display_text); }

// ---------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
    const char* text;
    // LOGGING is 0, WARNING 1 and ALARM 2; the same numbers index the hit counts during
    // evaluation.
    uint32_t level;
    // 0x100 marks a video condition and 0x200 an audio condition; an entry with both kinds has
    // 0x300.
    uint32_t kind_bits;
    int32_t check_id;
    // Also serves as the expected state of the 16 channel switches: all 1 for a lone audio
    // condition, all 0 for a video one.
    int32_t is_audio;
    // Operators are 1 for "<", 2 for ">", 3 for "=" and 4 for ALL; 0 means no comparison. The
    // combiner is 1 for AND and 2 for OR. So ">,10,AND,<,90" is expected as 2, 10, 1, 90, 1.
    int32_t op0, value0, op1, value1, combiner;
    int32_t dur_op0, dur_value0;
};

TEST(ThresholdParse, RuleTextsBecomeEntries) {
    // Some stored forms differ from the text: ">=" is kept as code 2, the same as ">", and the 7
    // after ALL is dropped, leaving value 0. The phase checks take ids 8 + n, so AUDIO_PHASE_1 is
    // 9 and AUDIO_PHASE_16 is 24.
    const ParseCase cases[] = {
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,=,5", 2, 0x100, 7, 0, 2, 59, 0, 0, 0, 3, 5},
        {"ALARM:VONTRIX_AUDIO_PARAMETER_LOUDNESS_I;<,35", 2, 0x200, 7, 1, 1, 35, 0, 0, 0, 0, 0},
        {"WARNING:VONTRIX_VIDEO_PARAMETER_BLANKING_BOT;=,12", 1, 0x100, 41, 0, 3, 12, 0, 0, 0, 0,
         0},
        {"LOGGING:VONTRIX_VIDEO_PARAMETER_TEST_PATTERN;>,20,DUR,>,0", 0, 0x100, 34, 0, 2, 20, 0, 0,
         0, 2, 0},
        {"LOGGING:VONTRIX_VIDEO_PARAMETER_BLACK;>=,5", 0, 0x100, 7, 0, 2, 5, 0, 0, 0, 0, 0},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,10,AND,<,90", 2, 0x100, 7, 0, 2, 10, 1, 90, 1, 0,
         0},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,10,OR,<,5", 2, 0x100, 7, 0, 2, 10, 1, 5, 2, 0, 0},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_FREEZE;ALL,7", 2, 0x100, 8, 0, 4, 0, 0, 0, 0, 0, 0},
        {"WARNING:VONTRIX_AUDIO_PARAMETER_AUDIO_PHASE_16;<, -3", 1, 0x200, 24, 1, 1, -3, 0, 0, 0, 0,
         0},
        {"WARNING:VONTRIX_AUDIO_PARAMETER_AUDIO_PHASE_1;<,2", 1, 0x200, 9, 1, 1, 2, 0, 0, 0, 0, 0},
        {"WARNING:VONTRIX_VIDEO_PARAMETER_STILL_IMAGE_DETECTION;>,0", 1, 0x100, 44, 0, 2, 0, 0, 0,
         0, 0, 0},
        // Text after a second ';' is ignored; runs of separators count as one.
        {"ALARM::VONTRIX_VIDEO_PARAMETER_PSE;>,,3;junk", 2, 0x100, 36, 0, 2, 3, 0, 0, 0, 0, 0},
        // A later combiner of the same part counts; DUR restarts the duration part.
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;<,1,DUR,>,4,DUR,<,9", 2, 0x100, 7, 0, 1, 1, 0, 0, 0,
         1, 9},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A new block for each case, as the checks below expect entry number 1 and condition
        // number 1.
        Block b;
        ASSERT_EQ(b.add(c.text), 0);
        const VontrixThresholdEntry& e = b.last();
        EXPECT_EQ(e.level, c.level);
        EXPECT_EQ(e.kind_bits, c.kind_bits);
        ASSERT_EQ(e.rule_count, 1);
        const VontrixThresholdRule& r = e.rules[0];
        EXPECT_EQ(r.check_id, c.check_id);
        EXPECT_EQ(r.is_audio, c.is_audio);
        EXPECT_EQ(r.op[0], c.op0);
        EXPECT_EQ(r.value[0], c.value0);
        EXPECT_EQ(r.op[1], c.op1);
        EXPECT_EQ(r.value[1], c.value1);
        EXPECT_EQ(r.combiner, c.combiner);
        EXPECT_EQ(r.dur_op[0], c.dur_op0);
        EXPECT_EQ(r.dur_value[0], c.dur_value0);
        EXPECT_EQ(r.rule_number, 1);
        EXPECT_EQ(e.entry_number, 1);
        EXPECT_EQ(e.user_value, 77u);
        for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(r.channel_enabled[ch], c.is_audio);
    }
}

TEST(ThresholdParse, RefusedTextsStoreNothing) {
    // A valid comparison followed by 260 blanks, 263 characters in all, so that the length alone
    // is the reason for the refusal.
    const std::string longList = ">,1" + std::string(260, ' ');
    const char* refused[] = {
        "",
        ":::",
        "FATAL:VONTRIX_VIDEO_PARAMETER_BLACK;>,1",
        "alarm:VONTRIX_VIDEO_PARAMETER_BLACK;>,1",
        "ALARM:vontrix_video_parameter_black;>,1",
        "ALARM:VONTRIX_VIDEO_PARAMETER_END;>,1",
        "ALARM:VONTRIX_VIDEO_PARAMETER_SYNTAX_ERR;>,1",
        "ALARM:VONTRIX_AUDIO_PARAMETER_TRUE_PEAK;>,1",
        "ALARM:VONTRIX_AUDIO_PARAMETER_AUDIO_PHASE_17;>,1",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;,,,",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;!,5",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;ALLX,5",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,5,XOR,<,3",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,5,AND",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,5,DUR",
        // More than fits the record: three comparisons in a part, six conditions, a long condition.
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1,AND,<,9,OR,=,5",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1,DUR,>,1,AND,<,9,OR,=,5",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:"
        "VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:"
        "VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_BLACK;>,1",
    };
    Block b;
    // One accepted rule comes first, so the test can also show that refusals leave existing
    // entries alone.
    ASSERT_EQ(b.add("LOGGING:VONTRIX_VIDEO_PARAMETER_BLACK;>,1"), 0);
    const VontrixThresholdEntry before = b.last();
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(b.add(text), 35);
        EXPECT_EQ(b.block->entry_count, 1);
        // Entry 1 is where the next rule would go and entry 2 is not used by this test. Equal
        // bytes mean that the failed parse left no partial entry behind, even when its first
        // conditions were valid.
        EXPECT_EQ(
            std::memcmp(&b.block->entries[1], &b.block->entries[2], sizeof(VontrixThresholdEntry)),
            0);
    }
    EXPECT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;" + longList), 35);
    EXPECT_EQ(std::memcmp(&before, &b.block->entries[0], sizeof before), 0);

    // Five conditions fit.
    EXPECT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:"
                    "VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:"
                    "VONTRIX_VIDEO_PARAMETER_BLACK;>,1"),
              0);
    // Colons separate the conditions after the level, and all five land in one entry; the list
    // above shows that a sixth is refused.
    EXPECT_EQ(b.last().rule_count, 5);
}

// Values are 32-bit fields: one that does not fit is refused, never stored cut to 32 bits
// (">,4294967297" would otherwise hold as "above 1").
TEST(ThresholdParse, ValuesOutsideTheFieldAreRefused) {
    Block b;
    // The numbers lie just outside the range on both sides, and one exceeds even 64 bits. The last
    // two texts put the bad number into the second comparison and into the duration, so every
    // position is covered and not just the first value.
    const char* refused[] = {
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,4294967297",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;<,-2147483649",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,2147483648",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,99999999999999999999999",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1,AND,<,4294967297",
        "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1,DUR,>,4294967297",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(b.add(text), 35);
        EXPECT_EQ(b.block->entry_count, 0);
    }
    // Both limits themselves are valid and have to be stored unchanged.
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,-2147483648,AND,<,2147483647"), 0);
    EXPECT_EQ(b.last().rules[0].value[0], INT32_MIN);
    EXPECT_EQ(b.last().rules[0].value[1], INT32_MAX);
}

TEST(ThresholdParse, ConditionNumbersRunOnAcrossRefusedRules) {
    Block b;
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1"), 0);
    // The first condition parses and takes number 2 before the second one fails.
    EXPECT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_BLACK;?,1"),
              35);
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_AUDIO_PARAMETER_MUTE;=,1"), 0);
    // The count runs 1 for the first rule, 2 for the condition lost with the refused rule, then 3
    // and 4 for the two accepted here. Condition numbers can therefore have gaps.
    EXPECT_EQ(b.block->rule_counter, 4);
    EXPECT_EQ(b.last().rules[0].rule_number, 3);
    EXPECT_EQ(b.last().rules[1].rule_number, 4);
    // Entry numbers have no gaps: the refused rule took a condition number but no entry.
    EXPECT_EQ(b.last().entry_number, 2);

    // Clearing restarts both the entry numbers and the condition numbers.
    clearRules(*b.block);
    ASSERT_EQ(b.add("WARNING:VONTRIX_VIDEO_PARAMETER_FREEZE;>,0"), 0);
    EXPECT_EQ(b.last().entry_number, 1);
    EXPECT_EQ(b.last().rules[0].rule_number, 1);
}

TEST(ThresholdParse, Rule321IsRefused) {
    Block b;
    // Each rule gets its own index as value, so the last entry can be recognised after the refused
    // one: it has to hold 319 still, not the 1 of rule 321.
    for (int i = 0; i < 320; ++i)
        ASSERT_EQ(b.add("LOGGING:VONTRIX_VIDEO_PARAMETER_BLACK;>," + std::to_string(i)), 0);
    EXPECT_EQ(b.add("LOGGING:VONTRIX_VIDEO_PARAMETER_BLACK;>,1"), 54);
    EXPECT_EQ(b.block->entry_count, 320);
    EXPECT_EQ(b.block->entries[319].rules[0].value[0], 319);
}

TEST(ThresholdParse, StoreModeAndLevelOnly) {
    Block b;
    // A level without any condition is accepted and takes an entry, but with no kind bits, so
    // evaluation passes it over.
    ASSERT_EQ(b.add("LOGGING"), 0);
    EXPECT_EQ(b.last().rule_count, 0);
    EXPECT_EQ(b.last().kind_bits, 0u);
    EXPECT_EQ(b.last().store_on_event, 0u);

    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1", 15, 160, 100), 0);
    EXPECT_EQ(b.last().store_on_event, 1u);
    EXPECT_EQ(b.last().store_mode, 15u);
    EXPECT_EQ(b.last().thumb_width, 160u);
    EXPECT_EQ(b.last().thumb_height, 100u);
    // The same size with mode 32 does not switch storing on, so a nonzero mode alone is not
    // enough.
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1", 32, 160, 100), 0);
    EXPECT_EQ(b.last().store_on_event, 0u);

    // Audio first: every channel counts; a later video condition makes a mixed rule.
    ASSERT_EQ(b.add("ALARM:VONTRIX_AUDIO_PARAMETER_MUTE;=,1:VONTRIX_VIDEO_PARAMETER_BLACK;>,1"), 0);
    EXPECT_EQ(b.last().kind_bits, 0x300u);
    EXPECT_EQ(b.last().rules[0].channel_enabled[15], 1);
    // Video first: the audio condition gets no channel.
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_AUDIO_PARAMETER_MUTE;=,1"), 0);
    // The order of conditions matters: the same two conditions with audio first gave that one all
    // 16 channels above.
    EXPECT_EQ(b.last().rules[1].channel_enabled[0], 0);
    // Two video conditions stay a video rule.
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1:VONTRIX_VIDEO_PARAMETER_FREEZE;>,1"),
              0);
    EXPECT_EQ(b.last().kind_bits, 0x100u);
}

// ---------------------------------------------------------------------------------------
// Display texts

TEST(ThresholdText, BuiltFromTheFirstCondition) {
    // Without a duration part the text keeps a trailing blank. AND and OR pairs print their values
    // in the order written, so "<,90,AND,>,10" reads "between 90 and 10". Where the comparisons
    // have no wording, as with ALL or a pair of two ">", that part stays empty, while a duration
    // part is still printed.
    const struct {
        const char* text;
        const char16_t* display;
    } cases[] = {
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,=,5",
         u"Blackness above 59 - Duration is equal to 5 Frames"},
        {"ALARM:VONTRIX_AUDIO_PARAMETER_LOUDNESS_I;<,35", u"Loudness I below 35 "},
        {"WARNING:VONTRIX_VIDEO_PARAMETER_BLANKING_BOT;=,12", u"Blanking Bot equal to 12 "},
        {"LOGGING:VONTRIX_VIDEO_PARAMETER_TEST_PATTERN;>,20,DUR,>,0",
         u"Test Pattern above 20 - Duration is larger than 0 Frames"},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,10,AND,<,90", u"Blackness between 10 and 90 "},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;<,90,AND,>,10", u"Blackness between 90 and 10 "},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,10,OR,<,5", u"Blackness out of 10 and 5 "},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;<,-3,DUR,<,9",
         u"Blackness below -3 - Duration is smaller than 9 Frames"},
        {"ALARM:VONTRIX_AUDIO_PARAMETER_AUDIO_PHASE_3;<,1", u"PhaseCor3 below 1 "},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_FREEZE;ALL,7", u""},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1,AND,=,2,DUR,>,4",
         u"- Duration is larger than 4 Frames"},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,1,AND,>,2", u""},
        {"LOGGING", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Block b;
        ASSERT_EQ(b.add(c.text), 0);
        EXPECT_EQ(textOf(b.last()), c.display);
    }
}

TEST(ThresholdText, CallerTextWinsAndIsCut) {
    Block b;
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59", 0, 0, 0, u"Too dark"), 0);
    EXPECT_EQ(textOf(b.last()), u"Too dark");

    const std::u16string longText(400, u'x');
    VontrixThresholdSetting s{};
    std::strcpy(s.rule, "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59");
    // All 256 units are filled, which overwrites the terminator that the zeroed setting had.
    for (size_t i = 0; i < 256; ++i) s.display_text[i] = u'y';  // no terminator at all
    ASSERT_EQ(addRule(*b.block, s), 0);
    // The entry keeps 255 units and gives up the last for its own terminator, so textOf() can rely
    // on finding one.
    EXPECT_EQ(textOf(b.last()), std::u16string(255, u'y'));

    char16_t small[12];
    // The size counts the terminator: 12 units leave room for 11 characters, "Blackness a". The
    // text is built from the conditions again, not taken from the caller's text stored in the
    // entry.
    Vontrix_BuildThresholdText(&b.block->entries[0], small, 12);
    EXPECT_EQ(std::u16string(small), u"Blackness a");
}

// ---------------------------------------------------------------------------------------
// Evaluation

struct Frame {
    int64_t video[128] = {};  // 1,024 bytes: a video record, read as audio with 0x800
    Frame() = default;
};

struct Checks {
    // Two halves of 27320 bytes each, video first and then audio. All checks start switched off.
    std::vector<uint8_t> options = std::vector<uint8_t>(54640, 0);
    Checks& video(int id) { return set(0, id); }
    Checks& audio(int id) { return set(27320, id); }
    // Each check has a 4-byte word at its id within the half, so audio(7) sets byte 27320 + 28 =
    // 27348. The returned reference lets calls be chained.
    Checks& set(size_t half, int id) {
        const int32_t on = 1;
        std::memcpy(options.data() + half + 4 * id, &on, 4);
        return *this;
    }
};

// The starting values are ones evaluation is not expected to produce. A count or store field that
// reads 0 afterwards was therefore really cleared, and a flag of -7 means the rule was not
// examined, unlike 0, which means examined but not holding.
struct Answer {
    int32_t hits[3] = {-1, -1, -1};
    std::vector<int32_t> flags = std::vector<int32_t>(320, -7);
    VontrixThumbRequest store{9, 9, 9};
    int32_t result = -1;
};

// Only the record kinds that the selector reads have to be given; the tests pass null for the
// other one.
Answer run(const Block& b, const Checks& checks, uint32_t selector, int32_t level_filter,
           const int64_t* video, const uint8_t* audio) {
    Answer a;
    FrameValues values;
    values.video = video;
    values.audio = audio;
    // Holds pointers into the answer, so evaluate() writes the counts, flags and store request
    // straight into what is returned.
    Evaluation out{a.hits, a.flags.data(), &a.store};
    a.result = evaluate(*b.block, checks.options.data(), selector, level_filter, values, out);
    return a;
}

TEST(ThresholdEvaluate, VideoValueVectors) {
    // Comparisons are strict, so the limits belong to the failing values: with ">,10,AND,<,90"
    // both 10 and 90 fail. 0x1FFFFFFFF fails ">,4" because its low 32 bits read as -1. For still
    // images, 0x0000010000000000 has a 1 in byte lane 5 only and holds, and 255 in the top lane
    // equals 255 because lanes are read unsigned.
    const struct {
        const char* rule;
        int check;
        std::vector<int64_t> holds;
        std::vector<int64_t> fails;
    } cases[] = {
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,=,5", 7, {60, 1000}, {59, -5}},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,10,AND,<,90", 7, {11, 50, 89}, {10, 90, -1}},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,10,OR,<,5", 7, {11, 4, -100}, {5, 7, 10}},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;=,12", 7, {12}, {11, 13}},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_FREEZE;ALL,7", 8, {0, -9, 1 << 20}, {}},
        // Only the low 32 bits of a column take part, read as a signed number.
        {"ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,4", 7, {0x100000005LL}, {0x1FFFFFFFFLL}},
        // Still Images: any of the eight byte lanes.
        {"ALARM:VONTRIX_VIDEO_PARAMETER_STILL_IMAGE_DETECTION;>,0",
         44,
         {0x0000010000000000LL, 0xFF},
         {0}},
        {"ALARM:VONTRIX_VIDEO_PARAMETER_STILL_IMAGE_DETECTION;=,255",
         44,
         {static_cast<int64_t>(UINT64_C(0xFF00000000000000))},
         {0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Block b;
        ASSERT_EQ(b.add(c.rule), 0);
        Checks on;
        on.video(c.check);
        for (int64_t v : c.holds) {
            Frame f;
            f.video[c.check] = v;
            const Answer a = run(b, on, 0, -1, f.video, nullptr);
            EXPECT_EQ(a.flags[0], 1) << v;
            EXPECT_EQ(a.hits[2], 1) << v;
            EXPECT_EQ(a.hits[0] + a.hits[1], 0);
            // The rule was added with store mode 0, so a hit is counted and flagged but asks for
            // nothing to be stored.
            EXPECT_EQ(a.result, 0);
        }
        for (int64_t v : c.fails) {
            Frame f;
            f.video[c.check] = v;
            const Answer a = run(b, on, 0, -1, f.video, nullptr);
            EXPECT_EQ(a.flags[0], 0) << v;
            EXPECT_EQ(a.hits[2], 0) << v;
        }
        // A check the project does not run never holds, but the rule counts as examined.
        Frame f;
        f.video[c.check] = c.holds.empty() ? 0 : c.holds[0];
        const Answer off = run(b, Checks{}, 0, -1, f.video, nullptr);
        // The flag is 0 and not -7, which tells a disabled check apart from a rule that the
        // selector left out.
        EXPECT_EQ(off.flags[0], 0);
        EXPECT_EQ(off.hits[2], 0);
    }
}

TEST(ThresholdEvaluate, SelectorsAndLevels) {
    Block b;
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,0"), 0);            // 0
    ASSERT_EQ(b.add("WARNING:VONTRIX_AUDIO_PARAMETER_LOUDNESS_I;<,-230"), 0);  // 1
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,0:VONTRIX_AUDIO_PARAMETER_MUTE;=,0"),
              0);  // 2
    ASSERT_EQ(b.add("ALARM:VONTRIX_AUDIO_PARAMETER_MUTE;=,0:VONTRIX_VIDEO_PARAMETER_BLACK;>,0"),
              0);                    // 3
    ASSERT_EQ(b.add("LOGGING"), 0);  // 4
    Checks on;
    on.video(7).audio(7).audio(1);

    AudioFrameResult audio{};
    audio.channels = 2;
    // The first channel stays at 0, which is not below -230, so the rule can hold only through the
    // second channel.
    audio.values[1][7] = -240;  // second channel below -23 LUFS
    Frame f;
    f.video[7] = 5;

    // Video rules only: the audio and mixed rules keep the caller's flags.
    Answer a = run(b, on, 0, -1, f.video, nullptr);
    EXPECT_EQ(a.flags[0], 1);
    EXPECT_EQ(a.flags[1], -7);
    EXPECT_EQ(a.flags[2], -7);
    EXPECT_EQ(a.flags[4], -7);

    a = run(b, on, 0x200, -1, nullptr, reinterpret_cast<const uint8_t*>(&audio));
    EXPECT_EQ(a.flags[0], -7);
    EXPECT_EQ(a.flags[1], 1);
    EXPECT_EQ(a.hits[1], 1);

    // A level filter leaves the other levels out.
    a = run(b, on, 0x200, 2, nullptr, reinterpret_cast<const uint8_t*>(&audio));
    EXPECT_EQ(a.flags[1], -7);
    EXPECT_EQ(a.hits[1], 0);

    // Mixed rules run only with 0x800, which reads one record both ways: video first leaves its
    // audio condition without channels, audio first can hold.
    uint8_t both[1024] = {};
    // The audio record has to go in first: it covers byte 56, where video column 7 lies, and would
    // overwrite the black value written next.
    std::memcpy(both, &audio, sizeof audio);
    int64_t black = 5;
    std::memcpy(both + 7 * 8, &black, 8);
    a = run(b, on, 0x800, -1, reinterpret_cast<const int64_t*>(both), both);
    // Every condition of a rule has to hold. Black is 5 and passes, but an audio condition without
    // channels cannot, so the rule is examined and fails.
    EXPECT_EQ(a.flags[2], 0);
    EXPECT_EQ(a.flags[3], 1);
    EXPECT_EQ(a.flags[4], -7);  // a rule without conditions is never examined

    // Selector 0x400 selects no rule of ours.
    a = run(b, on, 0x400, -1, f.video, reinterpret_cast<const uint8_t*>(&audio));
    for (int e = 0; e < 5; ++e) EXPECT_EQ(a.flags[e], -7);
}

TEST(ThresholdEvaluate, AudioLanesFollowTheChannelCount) {
    Block b;
    ASSERT_EQ(b.add("ALARM:VONTRIX_AUDIO_PARAMETER_LEVEL_DBFS;>,-10"), 0);
    Checks on;
    on.audio(0);
    AudioFrameResult audio{};
    audio.channels = 2;
    audio.values[2][0] = 0;  // beyond the channel count: not looked at
    audio.values[0][0] = -200;
    audio.values[1][0] = -300;
    // Selector 1 picks audio rules as 0x200 does. The 0 in the third channel would be above -10,
    // so a result of 0 shows that only two channels were read.
    EXPECT_EQ(run(b, on, 1, -1, nullptr, reinterpret_cast<const uint8_t*>(&audio)).flags[0], 0);
    audio.values[1][0] = -5;
    EXPECT_EQ(run(b, on, 1, -1, nullptr, reinterpret_cast<const uint8_t*>(&audio)).flags[0], 1);
    audio.channels = 40;  // more than 16 reads 16
    // With the larger count, the 0 left in the third channel is read as well and holds just as
    // this one does.
    audio.values[15][0] = -5;
    audio.values[1][0] = -300;
    EXPECT_EQ(run(b, on, 1, -1, nullptr, reinterpret_cast<const uint8_t*>(&audio)).flags[0], 1);
}

TEST(ThresholdEvaluate, StoreRequestsCombine) {
    Block b;
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,0", 1, 10, 20), 0);
    ASSERT_EQ(b.add("WARNING:VONTRIX_VIDEO_PARAMETER_BLACK;>,0", 2, 160, 100), 0);
    ASSERT_EQ(b.add("LOGGING:VONTRIX_VIDEO_PARAMETER_BLACK;>,0", 0, 1, 1), 0);
    Checks on;
    on.video(7);
    Frame f;
    f.video[7] = 1;
    Answer a = run(b, on, 0, -1, f.video, nullptr);
    EXPECT_EQ(a.result, 1);
    // Modes 1 and 2 merge bitwise into 3, and the size is 160 by 100, not the 10 by 20 of the
    // first rule. The third rule has mode 0: it counts as a hit, but its size of 1 by 1 has no
    // effect.
    EXPECT_EQ(a.store.mode, 3u);
    EXPECT_EQ(a.store.width, 160u);
    EXPECT_EQ(a.store.height, 100u);
    EXPECT_EQ(a.hits[0] + a.hits[1] + a.hits[2], 3);

    f.video[7] = 0;
    a = run(b, on, 0, -1, f.video, nullptr);
    EXPECT_EQ(a.result, 0);
    // When no rule holds, the request is cleared to 0, not left at the 9 it started with.
    EXPECT_EQ(a.store.mode, 0u);
    EXPECT_EQ(a.store.width, 0u);
}

TEST(ThresholdEvaluate, DeadPixelDuration) {
    Block b;
    // 1000 is the answer while no rule sets a dead pixel duration.
    EXPECT_EQ(deadPixelDuration(*b.block), 1000);
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_DEAD_PIXEL;>,0,DUR,>,0"), 0);
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_DEAD_PIXEL;>,0,DUR,>,50"), 0);
    ASSERT_EQ(b.add("ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,0,DUR,>,5"), 0);
    ASSERT_EQ(b.add("LOGGING:VONTRIX_VIDEO_PARAMETER_DEAD_PIXEL;>,0,DUR,<,20"), 0);
    // The smallest positive duration of the dead pixel rules wins: 0 is passed over, the 5 belongs
    // to another check, and 20 is less than 50. Level and operator make no difference, as the 20
    // comes from a LOGGING rule with "<".
    EXPECT_EQ(deadPixelDuration(*b.block), 20);
}

}  // namespace
