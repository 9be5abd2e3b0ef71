// The "Validation" rule sets over small dump-tool reports, compared with the expected JSON text
// byte for byte (order and repeated keys included), and over real ffmpeg files end to end.
#include "DmWriter.h"
#include "MxfDump.h"
#include "core/Paths.h"
#include "inspection/MxfInfo.h"
#include "test_support.h"

#include <Poco/JSON/PrintHandler.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using sarnel::inspection::MxfInfo;

// Runs the rule sets through a JSON writer into a string. The tests compare this text and do not
// parse it, because a rule set may hold the same key twice, such as partition_kag once per
// partition, and a parsed object would keep one of them.
std::string validation(MxfInfo& info) {
    std::ostringstream out;
    // A plain ostream prints booleans as 1 and 0, while the expected texts hold true and false.
    out.setf(std::ios::boolalpha);  // as the reply stream is
    // The indent of 0 keeps the output on one line without spaces between tokens, which is the
    // form the expected strings are written in.
    Poco::JSON::PrintHandler h(out, 0);
    info.writeValidation(h);
    return out.str();
}

// The raw text of one rule-set entry ("name":[...]), found by bracket matching.
std::string entry(const std::string& json, const std::string& name) {
    // The quotes and the colon make the search match a whole key. A missing key comes back as a
    // marker text, so the comparison fails with a readable message where an exception would hide
    // the cause.
    auto at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return "<no " + name + ">";
    // If no bracket follows the key, start is npos, the loop below does not run and the result is
    // "<cut>".
    auto start = json.find('[', at);
    // One counter serves both bracket kinds. For [{},true] it goes 1, 2, 1, 0 and the text ends at
    // the closing bracket, 8 characters after start, so 9 characters are returned.
    int depth = 0;
    bool inString = false;
    for (size_t i = start; i < json.size(); ++i) {
        char c = json[i];
        // Brackets inside message texts must not count. The character after a backslash is
        // skipped, so an escaped quote does not end the string too early.
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            // The decrement in the condition above runs for closing brackets alone, since &&
            // evaluates it last. The length includes the closing bracket.
            return json.substr(start, i - start + 1);
        }
    }
    // The text ended before the brackets closed, so the JSON is incomplete.
    return "<cut>";
}

// A D-10 report as the dump tool writes it for a conforming UK DPP SD file; pieces replaced
// per case.
std::string d10Report(const std::string& picture = "", const std::string& sound = "",
                      const std::string& clipExtra = "", const std::string& fileExtra = "") {
    // A non-empty picture takes the place of the afd element, so passing some other element is how
    // a case removes the AFD. The other three arguments are inserted as they are: sound at the end
    // of the sound descriptor, clipExtra before the tracks, fileExtra before the partitions.
    // Several cases search this text for its first match, so the order of the elements matters to
    // them.
    return R"(<bmx><files size="1"><file><mxf_version>1.3</mxf_version>
<op_label external_essence="false" non_stream="false" multi_track="true">OP1A</op_label>
<frame_wrapped>true</frame_wrapped><index_before_essence>true</index_before_essence>
<rip_present>true</rip_present>)" +
           fileExtra + R"(<partitions size="2">
<partition><type>header</type><state>ClosedComplete</state><kag>512</kag><body_sid>1</body_sid></partition>
<partition><type>footer</type><state>ClosedComplete</state><kag>512</kag><body_sid>0</body_sid></partition>
</partitions></file></files>
<clip><edit_rate>25/1</edit_rate><duration count="25">00:00:01:00</duration>)" +
           clipExtra + R"(
<tracks size="2">
<track><essence_kind>Picture</essence_kind><essence_type>D10_50</essence_type>
<ec_label>urn:smpte:ul:060e2b34.04010101.0d010301.02010101</ec_label><edit_rate>25/1</edit_rate>
<packages><package><material><track_number>0</track_number></material></package></packages>
<picture_descriptor><coding_label>urn:smpte:ul:060e2b34.04010101.04010202.01020101</coding_label>
<frame_layout value="1">Separate_Fields</frame_layout><stored_width>720</stored_width>
<stored_height>304</stored_height><aspect_ratio>16/9</aspect_ratio>)" +
           (picture.empty() ? "<afd>10</afd>" : picture) + R"(<line_map>7, 320</line_map>
<cdci_descriptor><component_depth>8</component_depth><horiz_subsamp>2</horiz_subsamp></cdci_descriptor>
</picture_descriptor></track>
<track><essence_kind>Sound</essence_kind><essence_type>D10_AES3_PCM</essence_type>
<ec_label>urn:smpte:ul:060e2b34.04010101.0d010301.02010101</ec_label><edit_rate>25/1</edit_rate>
<packages><package><material><track_number>1</track_number></material></package></packages>
<sound_descriptor><sampling_rate>48000/1</sampling_rate><bits_per_sample>24</bits_per_sample>
<channel_count>4</channel_count><block_align>12</block_align>)" +
           sound + R"(</sound_descriptor></track>
</tracks></clip><checks><is_complete>true</is_complete></checks></bmx>)";
}

// Takes the whole element out, so that the rule sees a missing version and not an empty one.
std::string withoutVersion() {
    std::string report = d10Report();
    const std::string version = "<mxf_version>1.3</mxf_version>";
    // If the report text changes and the element is no longer found, replace gets npos and throws
    // std::out_of_range, which fails the test at once.
    return report.replace(report.find(version), version.size(), "");
}

// Feeds report text straight to the parser, so the rule cases need neither a media file nor a run
// of the tool.
MxfInfo parsed(const std::string& xml) {
    MxfInfo info;
    info.parseReport(xml);
    return info;
}

// Uses one report for two purposes: the exact start of the document, and the order of the sixteen
// rule-set keys. The SD sets other than Descriptive pass because the report was built for them.
TEST(MxfRules, ConformingSdReportGivesTheWholeDocument) {
    MxfInfo info = parsed(d10Report());
    const std::string json = validation(info);
    // Video and Audio pass for SD only; the HD and AS-11 rules name what differs, in rule order.
    const std::string expected =
        R"({"type":"Validation","UK DPP SD - Video":[{},true],)"
        R"("UK DPP HD - Video":[{"essence_type":"Essence type must be AVCI_100_1080i.",)"
        R"("ec_label":"Essence container label must be 060e2b34.0401010a.0d010301.02106001.",)"
        R"("coding_label":"Picture essence coding must be 060e2b34.0401010a.04010202.01323102.",)"
        R"("stored_width":"Stored width must be 1920.","stored_height":"Stored height must be 540 or 544.",)"
        R"("line_map":"Video line map must be 21, 584.","component_depth":"Component depth must be 10."},false],)";
    // The expected text covers the type and the first two sets, so it is compared as a prefix;
    // later sets are checked through entry(). Each HD message comes from a value in d10Report,
    // such as width 720 against 1920, line map "7, 320" against "21, 584" and depth 8 against 10.
    EXPECT_EQ(json.substr(0, expected.size()), expected) << json;
    // A set that passes has an empty object followed by true.
    EXPECT_EQ(entry(json, "UK DPP SD - Audio"), "[{},true]");
    EXPECT_EQ(entry(json, "UK DPP SD - Core"), "[{},true]");
    EXPECT_EQ(entry(json, "UK DPP SD - Descriptive"),
              R"([{"AS-11 DM":"AS-11 descriptive metadata not found."},false])");
    // the timecode track, RIP-independent rules and the KAG of 1 for the other profiles
    EXPECT_EQ(
        entry(json, "AS11 X2 - Core"),
        R"([{"partition_kag":"KLV alignment grid must be 1.","partition_kag":"KLV alignment grid must be 1.",)"
        R"("timecode":"The Material Package shall contain exactly one Timecode Track."},false])");
    // the keys in the order of the document
    std::vector<std::string> order;
    // The kind of set is the outer loop: the Video sets of the four profiles come first, then the
    // four Audio sets, and so on. Swapping the loops would describe another document.
    for (auto set : {"Video", "Audio", "Descriptive", "Core"})
        for (auto p : {"UK DPP SD", "UK DPP HD", "AS11 X9", "AS11 X2"})
            order.push_back(std::string(p) + " - " + set);
    // Zero works as the first lower bound because the document opens with a brace and the type, so
    // the first key lies beyond it.
    size_t last = 0;
    for (auto& name : order) {
        auto at = json.find("\"" + name + "\"");
        // This has to stop the test: npos is the largest size_t, and as the new value of last it
        // would make the later comparisons fail for no reason of their own.
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
}

// One row of the table: name labels a failure, set is the key to look up in the document, and
// expected is the raw array text stored under that key.
struct RuleCase {
    std::string name, report, set, expected;
};

// Changes one thing in the conforming report per row and compares a single rule set. The pair in
// expected is the entries plus the verdict, and several rows show that a set can fail with no
// entry at all.
TEST(MxfRules, EdgeCasesWriteTheirEntries) {
    // The missing version gives two entries under one key, since the presence rule and the value
    // rule both write. In the last row the second label differs from the accepted one in letter
    // case alone. It is refused, while the lower-case labels pass in DescriptiveMetadataEndToEnd,
    // so the comparison depends on case.
    const std::vector<RuleCase> cases = {
        {"mxf_version missing", withoutVersion(), "UK DPP SD - Core",
         R"([{"mxf_version":"MXF version number must be present.",)"
         R"("mxf_version":"MXF version invalid."},false])"},
        {"afd 8", d10Report("<afd>8</afd>"), "UK DPP SD - Video",
         R"([{"afd":"AFD must be 9, 10 or 14."},false])"},
        {"afd missing", d10Report("<signal_standard>1</signal_standard>"), "UK DPP SD - Video",
         R"([{"afd":"Active Format Descriptor must be present."},false])"},
        // a text without digits ends the walk: the set fails with what was written before
        {"afd x", d10Report("<afd>x</afd>"), "UK DPP SD - Video", R"([{},false])"},
        {"no aes3 flags", d10Report(), "UK DPP SD - Audio", "[{},true]"},
        {"aes3 flags", d10Report("", "<d10_aes3_valid_flags>00000011b</d10_aes3_valid_flags>"),
         "UK DPP SD - Audio",
         R"([{"d10_aes3_flags":"AES3 valid flags must specify that first 4 channels are valid."},false])"},
        {"mxf version 1", d10Report().replace(d10Report().find("1.3"), 3, "1"), "AS11 X9 - Core",
         R"([{"mxf_version":"MXF version incorrect format.","partition_kag":"KLV alignment grid must be 1.",)"
         R"("partition_kag":"KLV alignment grid must be 1.","mxf_version":"MXF version invalid.",)"
         R"("timecode":"The Material Package shall contain exactly one Timecode Track."},false])"},
        {"two files",
         [] {
             // The first size="1" in the report is the one on the files element, and the pattern
             // is 8 characters long. The count alone becomes 2; there is still one file element.
             auto r = d10Report();
             return r.replace(r.find("size=\"1\""), 8, "size=\"2\"");
         }(),
         "UK DPP SD - Core", "[{},false]"},
        // an edit rate of 25/0 leaves no duration to take a data rate from
        {"rate 25/0",
         [] {
             // The first edit_rate followed by 25/1 belongs to the clip; the tracks keep theirs.
             // The length 15 is 11 characters of tag and 4 of value.
             auto r = d10Report();
             return r.replace(r.find("<edit_rate>25/1"), 15, "<edit_rate>25/0");
         }(),
         "UK DPP HD - Core",
         R"([{"partition_kag":"KLV alignment grid must be 1.","partition_kag":"KLV alignment grid must be 1.",)"
         R"("timecode":"The Material Package shall contain exactly one Timecode Track.",)"
         R"("duration":"File does not contain duration, possible indication of invalid file."},false])"},
        {"duplicate numbers",
         [] {
             // Copies the sound track and inserts the copy in front of it, which gives two tracks
             // with track_number 1. The four per-track messages therefore appear twice, and the
             // message on the repeated number follows after both tracks.
             auto r = d10Report();
             auto at = r.find("<track><essence_kind>Sound");
             // The search for the end tag starts at the sound track, otherwise it would find the
             // end of the picture track. The 8 is the length of the end tag, which belongs to the
             // copy.
             auto t = r.substr(at, r.find("</track>", at) + 8 - at);
             return r.insert(at, t);
         }(),
         "AS11 X9 - Audio",
         R"([{"essence_type":"Essence type must be WAVE_PCM.","ec_label":"Essence container label must be 060e2b34.04010101.0d010301.02060100.",)"
         R"("edit_rate":"Edit rate must be 30000/1001 or 60000/1001 or 48000/1.","mca_labels":"MCA Labelling must be present.",)"
         R"("essence_type":"Essence type must be WAVE_PCM.","ec_label":"Essence container label must be 060e2b34.04010101.0d010301.02060100.",)"
         R"("edit_rate":"Edit rate must be 30000/1001 or 60000/1001 or 48000/1.","mca_labels":"MCA Labelling must be present.",)"
         R"("audio_track_nr":"Audio track has nonunique track number.2"},false])"},
        {"no tracks", "<bmx><clip></clip></bmx>", "AS11 X2 - Video", "[{},false]"},
        {"as11 empty", d10Report("", "", "<as11></as11>"), "AS11 X2 - Descriptive",
         R"([{"AS-11 DM":"AS-11 descriptive metadata not found."},false])"},
        {"no identifiers", d10Report("", "", "<as11><spec_identifiers></spec_identifiers></as11>"),
         "AS11 X2 - Descriptive",
         R"([{"spec_identifiers":"Document identification must contain 1 or more identifications.",)"
         R"("AS-11 Segmentation DM":"AS-11 Segmentation descriptive metadata not found.",)"
         R"("AS-11 Embedded XML Documents":"AS-11 Embedded XML Documents metadata not found."},false])"},
        {"document labels only",
         d10Report("", "",
                   "<as11><spec_identifiers><spec_identifier>urn:smpte:ul:060e2b34.04010101."
                   "0d010801.05010000</spec_identifier>"
                   "<spec_identifier>URN:SMPTE:UL:060E2B34.04010101.0D010801.05030000</"
                   "spec_identifier></spec_identifiers></as11>"),
         "AS11 X2 - Descriptive",
         R"([{"spec_identifier":"Document identifier label must be Blocks File Format 2(060e2b34.04010101.0d010801.05030000).",)"
         R"("AS-11 Segmentation DM":"AS-11 Segmentation descriptive metadata not found.",)"
         R"("AS-11 Embedded XML Documents":"AS-11 Embedded XML Documents metadata not found."},false])"},
    };
    for (const RuleCase& c : cases) {
        // Names the row in a failure message; the loop has no other sign of which case it is in.
        SCOPED_TRACE(c.name);
        MxfInfo info = parsed(c.report);
        const std::string json = validation(info);
        // EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(entry(json, c.set), c.expected);
    }
}

// Varies the synopsis length and the picture ratio of a report that has the UK DPP framework but
// neither core nor segmentation.
TEST(MxfRules, UkDppFrameworkRules) {
    // Builds 250 code points of two bytes each, 500 bytes in total. The first row passes the
    // length rule and the second, with 251, fails it, so a rule that counted bytes would be
    // caught.
    const std::string synopsis250 = [] {
        std::string s;
        for (int i = 0; i < 250; ++i) s += "\xd0\x96";
        return s;
    }();
    // The fields not passed in hold values that raise no entry in the expected texts. That
    // includes 70000 parts, which is more than a 16-bit number can hold.
    auto ukdpp = [&](const std::string& synopsis, const std::string& ratio) {
        return "<as11><uk_dpp><production_number>P1</production_number><synopsis>" + synopsis +
               "</synopsis><originator>O</originator><copyright_year>2026</copyright_year>"
               "<three_d>false</three_d><pse_pass value=\"2\">Not tested</pse_pass>"
               "<secondary_audio_language>zxx</"
               "secondary_audio_language><tertiary_audio_language>zxx</tertiary_audio_language>"
               "<audio_loudness_standard value=\"1\">EBU R128</audio_loudness_standard>"
               "<line_up_start>09:59:30:00</line_up_start><ident_clock_start>09:59:50:00</"
               "ident_clock_start>"
               "<total_number_of_parts>70000</total_number_of_parts><total_programme_duration "
               "count=\"25\">00:00:01:00</total_programme_duration>"
               "<audio_description_present>false</"
               "audio_description_present><open_captions_present>false</open_captions_present>"
               "<signing_present "
               "value=\"1\">No</signing_present><completion_date>2026-01-01</completion_date>"
               "<contact_email>a@b</contact_email><contact_telephone_number>1</"
               "contact_telephone_number>"
               "<picture_ratio>" +
               ratio + "</picture_ratio></uk_dpp></as11>";
    };
    // The tail shared by the SD rows, with the closing braces and the verdict in it. A row puts
    // its own entries in front and must end them with a comma.
    const std::string missing =
        R"("AS-11 Core DM":"AS-11 Core descriptive metadata not found.",)"
        R"("AS-11 Segmentation DM":"AS-11 Segmentation descriptive metadata not found."},false])";
    // The ratio rows tell two rules apart: "16:9" fails on its format, "16/10" is well formed but
    // out of range, and spaces around the slash are accepted. An empty x9 means that the row makes
    // no claim about that set.
    struct {
        std::string synopsis, ratio, sd, x9;
    } rows[] = {
        {synopsis250, "16 / 9", "[{" + missing, ""},
        {synopsis250 + "\xd0\x96", "16/9",
         R"([{"synopsis":"Element must not have more than 250 Unicode code points.",)" + missing,
         ""},
        {"s", "16:9", R"([{"picture_ratio":"Picture ratio format not valid.",)" + missing, ""},
        {"s", "16/10",
         R"([{"picture_ratio":"Picture ratio value not within the accepted range.",)" + missing,
         R"([{"AS-11 Segmentation DM":"AS-11 Segmentation descriptive metadata not found.","AS-11 Document Identifiers":"AS-11 Document Identifiers metadata not found.","AS-11 Embedded XML Documents":"AS-11 Embedded XML Documents metadata not found."},false])"},
    };
    for (auto& r : rows) {
        // The ratio texts differ in all four rows, if only by spaces, so the ratio is enough to
        // identify a row.
        SCOPED_TRACE(r.ratio);
        MxfInfo info = parsed(d10Report("", "", ukdpp(r.synopsis, r.ratio)));
        const std::string json = validation(info);
        EXPECT_EQ(entry(json, "UK DPP SD - Descriptive"), r.sd);
        // The X9 text is given for "16/10" alone. It holds no picture_ratio entry, which shows
        // that this rule belongs to the SD set and not to X9.
        if (!r.x9.empty()) {
            EXPECT_EQ(entry(json, "AS11 X9 - Descriptive"), r.x9);
        }
    }
}

TEST(MxfRules, NamesAndTextOutIndexes) {
    // The extension matches in any letter case, and dots or folders before it do not matter.
    for (auto n : {"clip.MXF", "a.b.mxf", "x.Mxf", "/d.x/y.mxf"})
        EXPECT_TRUE(MxfInfo::isMxf(n)) << n;
    // The name needs a dot and must end in the extension; a folder called a.mxf does not make the
    // file in it an MXF file.
    for (auto n : {"mxf", "clip.mxf.bak", "clip.mx", "a.mxf/b"})
        EXPECT_FALSE(MxfInfo::isMxf(n)) << n;
    // The index is the number after the underscore, read as a whole, so 11 is not cut to 1. Other
    // names give -1.
    EXPECT_EQ(MxfInfo::textOutIndex("metadata_0.xml"), 0);
    EXPECT_EQ(MxfInfo::textOutIndex("metadata_11.txt"), 11);
    EXPECT_EQ(MxfInfo::textOutIndex("notes.txt"), -1);
    // A name with the right prefix but no digits throws and does not return -1, so a caller has to
    // be ready for both.
    EXPECT_THROW(MxfInfo::textOutIndex("metadata_.txt"), Poco::SyntaxException);
}

// The real tool on a real ffmpeg D-10 file, through the service's own call.
TEST(MxfRules, FfmpegD10EndToEnd) {
    // Points the application root at the parent of the test's binary folder, the folder under
    // which mxfdump() in MxfDump.h finds the tool. Both end-to-end tests set it before run(), so
    // either can run alone.
    sarnel::core::Paths::instance().setRoot(vt::binDir().parent_path().string() + "/");
    auto file = vt::makeMedia("d10.mxf", mxft::d10Args());
    MxfInfo info;
    info.run(file.string());
    // Stops here without a parsed document, since the later checks would fail for the same reason,
    // and prints the report text to show why.
    ASSERT_TRUE(info.document()) << info.xml();
    EXPECT_EQ(info.fileSize(), vt::fs::file_size(file));
    const std::string json = validation(info);
    EXPECT_EQ(entry(json, "UK DPP SD - Core"), "[{},true]");
    // ffmpeg writes 16-bit D-10 sound, no AFD and the frame's own 45/38 aspect ratio
    EXPECT_EQ(
        entry(json, "UK DPP SD - Video"),
        R"([{"aspect_ratio":"Aspect ratio must be 16/9 or 4/3.","afd":"Active Format Descriptor must be present."},false])");
    EXPECT_EQ(entry(json, "UK DPP SD - Audio"),
              R"([{"bits_per_sample":"Bits per sample must be 24."},false])");
    std::ostringstream info_out;
    Poco::JSON::PrintHandler h(info_out, 0);
    info.writeInfo(h);
    // With a start position of 0, rfind tests whether the text begins with the pattern. The report
    // travels as one JSON string.
    EXPECT_EQ(info_out.str().rfind(R"({"type":"MxfInfo","data":"<?xml)", 0), 0u);
    // The plain ffmpeg file has no text objects, so the key is left out altogether.
    EXPECT_EQ(info_out.str().find("embedded"), std::string::npos);

    // a missing file: the tool exits 1 with an empty report, the Core sets fail without entries
    MxfInfo missing;
    missing.run("/nonexistent/file.mxf");
    EXPECT_EQ(entry(validation(missing), "UK DPP SD - Core"), "[{},false]");
}

// The tool on a D-10 file carrying a one-part UK DPP HD programme, the AS-11 X2 labels and a
// DPP text object, through the service's own call.
TEST(MxfRules, DescriptiveMetadataEndToEnd) {
    sarnel::core::Paths::instance().setRoot(vt::binDir().parent_path().string() + "/");
    auto original = vt::makeMedia("d10.mxf", mxft::d10Args());
    vt::TempDir tmp("dm");
    auto file = tmp / "programme.mxf";
    // One part, number 1 of 1, with 25 frames and no filler, covers the whole one-second file. The
    // result goes to a new path and the ffmpeg file stays as it was.
    dmw::addDescriptiveMetadata(original, file, dmw::ukDppProgramme("Synopsis", {{1, 1, 25, 0}}));
    MxfInfo info;
    info.run(file.string());
    ASSERT_TRUE(info.document()) << info.xml();
    const std::string json = validation(info);
    // X2 finds every framework, both document labels and the DPP text object
    EXPECT_EQ(entry(json, "AS11 X2 - Descriptive"), "[{},true]");
    // The file carries the labels ending in 05010000 and 05030000. X9 asks for 05090000, so the
    // same file that satisfies X2 fails here.
    EXPECT_EQ(
        entry(json, "AS11 X9 - Descriptive"),
        R"([{"spec_identifier":"Document identifier label must be Blocks File Format X9(060e2b34.04010101.0d010801.05090000)."},false])");
    // The programme is made with the shim name "UK DPP HD", which the SD set refuses and the HD
    // set below does not mention.
    EXPECT_EQ(entry(json, "UK DPP SD - Descriptive"),
              R"([{"shim_name":"Shim name must be 'UK DPP SD'."},false])");
    // HD: D-10 holds one sound track, and the line-up is not at the file's start timecode
    EXPECT_EQ(
        entry(json, "UK DPP HD - Descriptive"),
        R"([{"audio_track_layout":"Expected 4 audio tracks for the Audio track layout found","line_up_start":"Line Up must begin at the start of the file."},false])");
    std::ostringstream infoOut;
    Poco::JSON::PrintHandler h(infoOut, 0);
    info.writeInfo(h);
    // The quotes of the XML declaration are escaped inside the JSON string. The pattern therefore
    // contains backslashes and ends at the one before the closing quote of 1.0.
    EXPECT_NE(infoOut.str().find(R"("embedded":[{"index":0,"data":"<?xml version=\"1.0\")"),
              std::string::npos)
        << infoOut.str().substr(0, 300);
}

}  // namespace
