// The records the service hands to the analysis library: byte layout and values of a Start's
// settings, check selection and still images, and of threshold rule records.
#include <gtest/gtest.h>

#include <Poco/Logger.h>

#include <cstring>
#include <string>
#include <vector>

#include "projects/AnalysisSettings.h"
#include "projects/ThresholdRecord.h"

using namespace sarnel::projects;

namespace {

// Poco creates the named logger on the first call and hands back the same one afterwards, so every
// fill shares it.
Poco::Logger& logger() { return Poco::Logger::get("records_test"); }

// The word is copied out with memcpy, so the offset needs no alignment and no pointer of another
// type reads the record. The result is in the machine's own byte order.
int32_t wordAt(const void* record, size_t offset) {
    int32_t v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

// strnlen stops at the first zero byte or at the end of the field. A field filled to its last byte
// without a terminator therefore comes back as exactly `size` characters instead of running into
// the next field.
std::string textAt(const void* record, size_t offset, size_t size) {
    const char* p = static_cast<const char*>(record) + offset;
    return std::string(p, strnlen(p, size));
}

// Reads two bytes at a time until a zero unit and knows no field size, so the field must hold a
// terminator.
std::u16string wideAt(const void* record, size_t offset) {
    const char* p = static_cast<const char*>(record) + offset;
    std::u16string text;
    for (char16_t c;; p += 2) {
        std::memcpy(&c, p, 2);
        if (c == u'\0') return text;
        text += c;
    }
}

// The second value separates the kinds, 0 for video and 1 for audio. Video passes 0 channels,
// while the channel counts of audio streams are added up against a limit of 16.
StreamChoice video(const std::string& guid, int program = 1) { return {guid, 0, program, 0}; }
StreamChoice audio(const std::string& guid, int channels, int program = 1) {
    return {guid, 1, program, channels};
}

// The audio program's name follows the program number: startOf(1) gives "clip_1_A". It is set even
// when the test passes no audio stream.
StartValues startOf(int program = 1) {
    StartValues v;
    v.programId = program;
    v.audioProgramGuid = "clip_" + std::to_string(program) + "_A";
    return v;
}

// An exception from fillAnalysisRecords passes straight through, which the tests of refused input
// rely on.
AnalysisRecords fill(const StartValues& v, const std::vector<StreamChoice>& streams) {
    AnalysisRecords r;
    fillAnalysisRecords(v, streams, r, logger());
    return r;
}

}  // namespace

TEST(AnalysisRecords, FileDefaultsLandAtTheirOffsets) {
    StartValues v = startOf();
    v.videoChecks[7] = v.videoChecks[8] = true;
    // Check 8 is selected above and also listed here, which turns its word in the check record
    // from 1 into 2; check 7 stays at 1.
    v.gpuChecks = {8};
    v.audioChecks[0] = true;
    v.first = 10;
    v.count = 250;
    const auto r = fill(v, {video("V1"), audio("A1", 2)});
    const void* s = &r.settings;

    EXPECT_EQ(textAt(s, 0, 40), "V1");
    EXPECT_EQ(textAt(s, 40, 40), "A1");
    EXPECT_EQ(textAt(s, 680, 40), "clip_1_A");
    // The bits follow the kinds of checks that can run: 0x4 comes with video and 0x10 with audio,
    // so both give 20. The audio-only case further down expects 0x10 alone.
    EXPECT_EQ(wordAt(s, 35344), 0x4 | 0x10);
    EXPECT_EQ(wordAt(s, 35348), 0);
    EXPECT_EQ(wordAt(s, 35352), 300000);
    EXPECT_EQ(wordAt(s, 35388), 10);
    EXPECT_EQ(wordAt(s, 35392), 250);
    // Eighteen consecutive words from byte 35396 to 35467. The colour words tested elsewhere lie
    // in the same run, at index 30 and 31.
    const int32_t expectedQc[18] = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 20, 32768, 4, 3, 10, 50, 0, 0, 0};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(wordAt(s, 35396 + 4 * i), expectedQc[i]) << "qc " << i;

    const void* c = &r.checks;
    EXPECT_EQ(wordAt(c, 4 * 7), 1);
    EXPECT_EQ(wordAt(c, 4 * 8), 2);
    EXPECT_EQ(wordAt(c, 4 * 9), 0);
    // The audio checks start at word 58, directly after the ten fixed words 48 to 57 compared
    // below.
    EXPECT_EQ(wordAt(c, 4 * 58), 1);
    const int32_t fixed[] = {0, 0, 6, 160, 100, 200, 200, 966, 55, 470};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(wordAt(c, 4 * (48 + i)), fixed[i]) << "word " << 48 + i;
}

TEST(AnalysisRecords, StreamSelection) {
    // Two video streams of the program: the later one is analysed; other programs are skipped.
    auto r = fill(startOf(), {video("V1"), video("V2"), video("V9", 2), audio("A9", 2, 2)});
    EXPECT_EQ(textAt(&r.settings, 0, 40), "V2");
    EXPECT_EQ(r.audioTaken, 0);
    // Without an audio stream the program's name stays out of the record, although startOf
    // supplied one.
    EXPECT_EQ(textAt(&r.settings, 680, 40), "");

    // 17 mono streams: 16 taken.
    std::vector<StreamChoice> mono;
    for (int i = 0; i < 17; ++i) mono.push_back(audio("M" + std::to_string(i), 1));
    r = fill(startOf(), mono);
    EXPECT_EQ(r.audioTaken, 16);
    // The audio fields are 40 bytes each from byte 40. The sixteenth starts at 40 + 15 * 40 = 640
    // and ends at 680, where the audio program's name begins, so a seventeenth would overwrite it.
    EXPECT_EQ(textAt(&r.settings, 40 + 15 * 40, 40), "M15");

    // 8 + 8 + 1 channels: the third stream would pass 16 channels.
    r = fill(startOf(), {audio("A", 8), audio("B", 8), audio("C", 1)});
    // A and B use exactly 16 channels, which is still allowed; C would make 17. Its field at byte
    // 120 must stay empty.
    EXPECT_EQ(r.audioTaken, 2);
    EXPECT_EQ(textAt(&r.settings, 40 + 2 * 40, 40), "");

    // An audio-only program analyses audio alone.
    StartValues v = startOf();
    v.audioChecks[5] = true;
    // A video check is selected on purpose: without a video stream it must not add the video bit.
    v.videoChecks[7] = true;
    r = fill(v, {audio("A", 2)});
    EXPECT_EQ(wordAt(&r.settings, 35344), 0x10);

    // Nothing of the program: refused with code 1.
    try {
        // The only stream belongs to program 1, so program 3 is left with nothing. FAIL is reached
        // only if no exception came.
        fill(startOf(3), {video("V1")});
        FAIL();
    } catch (const StartValuesError& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(),
                     "The input has no video or audio stream in program 3: choose another "
                     "\"program_id\"");
    }
}

TEST(AnalysisRecords, LiveInputWords) {
    StartValues v = startOf();
    v.isDekTecInput = true;
    // A start position is given to show that live input ignores it: the word at 35388 is expected
    // to be 0, where a file would keep its value.
    v.first = 5;
    v.settings.colorPrimaries = 9;
    const auto r = fill(v, {video("V")});
    const void* s = &r.settings;
    EXPECT_EQ(wordAt(s, 35344), 64);  // no check selected
    EXPECT_EQ(wordAt(s, 35348), 10000);
    EXPECT_EQ(wordAt(s, 35352), 10000);
    EXPECT_EQ(wordAt(s, 35356), 10);
    EXPECT_EQ(wordAt(s, 35388), 0);
    // Words 0 to 29 stay zero for live input, including those that have non-zero defaults for
    // files. The colour word right after them is still written from the request.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(wordAt(s, 35396 + 4 * i), 0) << i;
    EXPECT_EQ(wordAt(s, 35396 + 4 * 30), 9);
}

TEST(AnalysisRecords, Colour) {
    struct Row {
        std::string info;
        // With -1 the primaries come from the file information; another value wins over it. In the
        // second row 9 replaces bt.709, while the transfer value still comes from the file.
        int32_t requestPrimaries;
        int32_t primaries;
        int32_t transfer;
    };
    // The third row's key starts in lower case and gives the same zeros as empty information. The
    // fifth has a transfer name that ends up as -1, not 0.
    const Row rows[] = {
        {R"({"Color_primaries":"bt.709","Transfer_characteristics":"pq"})", -1, 1, 16},
        {R"({"Color_primaries":"bt.709","Transfer_characteristics":"pq"})", 9, 9, 16},
        {R"({"color_primaries":"BT.2020"})", -1, 0, 0},
        {R"({"Color_primaries":"Display P3","Transfer_characteristics":"HLG"})", -1, 12, 18},
        {R"({"Color_primaries":"SMPTE 240M","Transfer_characteristics":"Log"})", -1, 6, -1},
        {"", -1, 0, 0},
    };
    for (const auto& row : rows) {
        StartValues v = startOf();
        v.videoFileInfo = row.info;
        v.settings.colorPrimaries = row.requestPrimaries;
        const auto r = fill(v, {video("V")});
        EXPECT_EQ(wordAt(&r.settings, 35396 + 4 * 30), row.primaries) << row.info;
        EXPECT_EQ(wordAt(&r.settings, 35396 + 4 * 31), row.transfer) << row.info;
    }
    StartValues v = startOf();
    v.videoFileInfo = "[1,2]";
    EXPECT_ANY_THROW(fill(v, {video("V")}));
    // Cleared first, so that the next exception can only come from the missing JSON body and not
    // from the array above.
    v.videoFileInfo.clear();
    v.hasJsonBody = false;
    EXPECT_THROW(fill(v, {video("V")}), StartValuesError);
}

TEST(AnalysisRecords, LoudnessPrograms) {
    StartValues v = startOf();
    // One pair more than the record's sixteen places.
    for (int i = 0; i < 17; ++i) v.loudnessPrograms.push_back({"1,2", "3,4"});
    v.loudnessPrograms[1].front = std::string(50, '7');  // fills its field, no terminator
    const auto r = fill(v, {audio("A", 2)});
    const void* s = &r.settings;
    // The count stands at 720 and the entries follow from 724, 135 bytes apart, each with two
    // texts of 45 bytes at its start. Entry 1 is at 859, and 724 + 135 * 16 = 2884 is the first
    // byte after the last entry.
    EXPECT_EQ(wordAt(s, 720), 16);
    EXPECT_EQ(textAt(s, 724, 45), "1,2");
    EXPECT_EQ(textAt(s, 724 + 45, 45), "3,4");
    EXPECT_EQ(textAt(s, 724 + 135, 45), std::string(45, '7'));
    EXPECT_EQ(textAt(s, 724 + 135 + 45, 45), "3,4");
    EXPECT_EQ(textAt(s, 724 + 135 * 16, 45), "");
}

TEST(AnalysisRecords, StillImages) {
    StartValues v = startOf();
    // Given in reverse order: the position chooses the place in the record, not the order of the
    // list.
    v.stillImages = {{7, u"/media/ref/last.png"}, {0, u"/media/ref/first.png"}};
    auto r = fill(v, {video("V")});
    // Eight places of 524 bytes take 8 * 524 = 4192 bytes, so the count follows directly after the
    // last one.
    EXPECT_EQ(wordAt(&r.stillImages, 4192), 2);
    EXPECT_EQ(wideAt(&r.stillImages, 0), u"/media/ref/first.png");
    EXPECT_EQ(wideAt(&r.stillImages, 7 * 524), u"/media/ref/last.png");

    // What does not fit the record is refused, never written past it.
    const std::vector<std::vector<StillImageRef>> refused = {
        {{8, u"/a.png"}},
        {{-1, u"/a.png"}},
        {{0, std::u16string(262, u'x')}},
        std::vector<StillImageRef>(9, StillImageRef{0, u"/a.png"}),
    };
    // A place holds 262 units including the terminator, so a path of 262 is one too long.
    // Positions outside 0 to 7 and a ninth image are refused as well.
    for (const auto& images : refused) {
        v.stillImages = images;
        EXPECT_THROW(fill(v, {video("V")}), StartValuesError);
    }
    v.stillImages = {{3, std::u16string(261, u'x')}};
    r = fill(v, {video("V")});
    EXPECT_EQ(wideAt(&r.stillImages, 3 * 524).size(), 261u);
}

TEST(ThresholdRecord, TextAndMessageAreCutToTheirFields) {
    // Left uninitialised and reused for every call, so each value read below must have been
    // written by fillThresholdSetting.
    VontrixThresholdSetting rec;
    const std::string text =
        thresholdRuleText("ALARM", "VONTRIX_VIDEO_PARAMETER_BLACK", ">,59,DUR,>,5");
    EXPECT_EQ(text, "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,59,DUR,>,5");
    fillThresholdSetting(42, text, "Schwarzbild \xc3\xbc", rec);
    // The five leading words fill bytes 0 to 19. The rule text takes the 1024 bytes from 20, and
    // the message starts at 1044.
    const int32_t head[] = {0, 42, 15, 160, 100};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(wordAt(&rec, 4 * i), head[i]) << i;
    EXPECT_EQ(textAt(&rec, 20, 1024), text);
    EXPECT_EQ(wideAt(&rec, 1044), u"Schwarzbild \u00fc");

    fillThresholdSetting(1, std::string(2000, 'x'), "", rec);
    // One byte of the 1024 is kept for the terminator.
    EXPECT_EQ(textAt(&rec, 20, 1024).size(), 1023u);
    // The empty message must replace the one left by the previous call.
    EXPECT_EQ(wideAt(&rec, 1044), u"");

    // 254 'a' then a character outside the BMP: its pair would straddle the last unit.
    fillThresholdSetting(1, text, std::string(254, 'a') + "\xf0\x9f\x8e\xac", rec);
    // The message field has 256 units, one of them for the terminator. 254 units plus a pair would
    // need 256 before the terminator, so the whole pair is dropped instead of leaving half a
    // character.
    EXPECT_EQ(wideAt(&rec, 1044).size(), 254u);
    fillThresholdSetting(1, text, std::string(300, 'b'), rec);
    EXPECT_EQ(wideAt(&rec, 1044).size(), 255u);
}
