// AS-11 descriptive metadata, document labels and text objects added to ffmpeg MXF files by the
// test writer, dumped back by mxfdump.
#include "DmWriter.h"
#include "MxfDump.h"

#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace mxft;

// 250 code points of Cyrillic and spaces: 500 bytes and more in UTF-8.
std::string cyrillic250() {
    // The entries are strings because a Cyrillic letter takes two bytes in UTF-8. Each entry is
    // one code point, so 250 steps go through the ten entries 25 times and give 225 letters and 25
    // spaces.
    const char* letters[] = {"П", "р", "о", "г", "р", "а", "м", "м", "а", " "};
    std::string s;
    for (int i = 0; i < 250; ++i) s += letters[i % 10];
    return s;
}

// Counts the bytes that start a code point by leaving out continuation bytes, which have the form
// 10xxxxxx. The letter П is d0 9f: d0 counts and 9f does not. The input must be valid UTF-8.
size_t codePoints(const std::string& s) {
    return static_cast<size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// Decodes the text files the tool writes, independently of the tool. The caller removes the byte
// order mark first, and an odd last byte is ignored.
std::string utf16beToUtf8(const std::string& b) {
    std::string out;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        // The casts matter where char is signed: a byte from 0x80 up would turn negative and spoil
        // the upper bits of the unit.
        std::uint32_t u =
            (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
        // A high surrogate is joined with the unit after it, which is taken as its low half. For
        // d83c dfac the sum is 0x10000 + 0xf000 + 0x3ac = 0x1f3ac, the clapper board used below.
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < b.size()) {
            std::uint32_t lo =
                (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
            u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
            // Skips the low half; with the loop's own step the pair takes four bytes.
            i += 2;
        }
        // Picks the UTF-8 length from the size of the code point. The shifts bind tighter than &
        // and |, so 0x41f gives 0xc0 | 0x10 = d0, then 0x80 | 0x1f = 9f.
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xc0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xe0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | u >> 18);
            out += static_cast<char>(0x80 | (u >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (u >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    return out;
}

// The "extra" fields mediainfo reads from the DM track with the given format name.
Poco::JSON::Object::Ptr mediainfoDm(const vt::fs::path& file, const std::string& format) {
    // The error output is dropped so that the parser gets the JSON alone. If mediainfo is not
    // installed, there is nothing to parse and the test fails with an exception.
    auto r = vt::run("mediainfo --Output=JSON " + vt::shellQuote(file.string()) + " 2>/dev/null");
    Poco::JSON::Parser p;
    auto tracks =
        p.parse(r.output).extract<Poco::JSON::Object::Ptr>()->getObject("media")->getArray("track");
    for (size_t i = 0; i < tracks->size(); ++i) {
        auto t = tracks->getObject(static_cast<unsigned>(i));
        // The first track with this format wins. A track without a Format compares as empty text
        // and is passed over.
        if (t->optValue<std::string>("Format", "") == format) return t->getObject("extra");
    }
    return new Poco::JSON::Object;
}

struct Source {
    std::string name, args;
};
// The two layouts differ in their partitions: the second has body partitions between header and
// footer. The test at the end takes entry 0 and so relies on D-10 being first.
const Source kSources[] = {{"d10.mxf", d10Args()}, {"xdcamhd.mxf", xdcamHdArgs()}};

TEST(MxfDumpDm, WrittenMetadataDumpsBackEqual) {
    const std::string synopsis = cyrillic250();
    // Checks the helper itself, so that a wrong synopsis length is not taken for a fault of the
    // writer or the tool.
    ASSERT_EQ(codePoints(synopsis), 250u);
    // The parts and fillers add up to the clip: 10 frames, 3 of filler, 10 frames, and fillAfter
    // of 2 make 25. The total duration and the start of the second part, expected below, follow
    // from these numbers.
    dmw::Content c = dmw::ukDppProgramme(synopsis, {{1, 2, 10, 0}, {2, 2, 10, 3}});
    c.fillAfter = 2;
    dmw::TextObject plain;
    plain.scheme = dmw::label("060e2b34.04010101.0d010801.04020000");
    plain.mime = "text/plain";
    plain.language = "ru";
    plain.description = "Заметки";
    plain.asUtf16 = true;
    // Combines two-byte letters, a character that needs a surrogate pair and characters that XML
    // would escape, so a loss in any of these steps changes the text read back.
    plain.text = "Субтитры \xF0\x9F\x8E\xAC <&> end";  // a clapper board outside the BMP
    // Goes after the object that ukDppProgramme supplies, which makes it index 1 here and in the
    // name of the extracted file.
    c.texts.push_back(plain);

    for (const Source& s : kSources) {
        SCOPED_TRACE(s.name);
        auto original = vt::makeMedia(s.name, s.args);
        vt::TempDir tmp("dm");
        auto file = tmp / "dm.mxf";
        dmw::addDescriptiveMetadata(original, file, c);
        Dump before = dump(original);
        // The option takes a path prefix, not a folder: the two objects arrive as metadata_0.xml
        // and metadata_1.txt.
        Dump d = dump(file, "--text-out " + vt::shellQuote((tmp / "metadata").string()));
        ASSERT_TRUE(d.doc) << d.xml;
        EXPECT_EQ(d.exitCode, 0);

        // the grown header moved every later partition: packs, RIP and index still agree
        Node* f = d.doc->getNodeByPath("/bmx/files/file");
        auto parts = children(f->getNodeByPath("partitions"), "partition");
        auto rip = children(f->getNodeByPath("rip"), "entry");
        // Must stop on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(rip.size(), parts.size());
        for (size_t i = 0; i < rip.size(); ++i)
            EXPECT_EQ(text(rip[i], "offset"), text(parts[i], "this_partition"));
        // Compares the footer's own position with the footer offset stored in the header
        // partition.
        EXPECT_EQ(text(parts.back(), "this_partition"), text(parts[0], "footer_partition"));
        EXPECT_EQ(text(d.doc, "/bmx/checks/is_complete"), "true");
        // the DM tracks are no essence tracks: the clip reads as before
        EXPECT_EQ(text(d.doc, "/bmx/clip/tracks"), text(before.doc, "/bmx/clip/tracks"));
        EXPECT_EQ(text(d.doc, "/bmx/clip/duration[@count]"), "25");
        // The source file has no AS-11 data, so what is found below was put there by the writer.
        EXPECT_EQ(text(before.doc, "/bmx/clip/as11"), "<missing /bmx/clip/as11>");

        Node* as11 = d.doc->getNodeByPath("/bmx/clip/as11");
        ASSERT_TRUE(as11);
        const std::pair<std::string, std::string> expected[] = {
            {"core/series_title", "Series"},
            {"core/episode_title_number", "Episode 1"},
            {"core/shim_name", "UK DPP HD"},
            {"core/shim_version", "1.1"},
            {"core/audio_track_layout", "EBU_R_48_2a"},
            {"core/audio_track_layout[@value]", "3"},
            {"core/primary_audio_language", "eng"},
            {"core/closed_captions_present", "false"},
            {"uk_dpp/synopsis", synopsis},
            {"uk_dpp/copyright_year", "2026"},
            {"uk_dpp/picture_ratio", "16/9"},
            {"uk_dpp/pse_pass[@value]", "0"},
            {"uk_dpp/pse_version", "2.0"},
            {"uk_dpp/audio_loudness_standard[@value]", "1"},
            {"uk_dpp/line_up_start", "09:59:30:00"},
            {"uk_dpp/ident_clock_start", "09:59:50:00"},
            {"uk_dpp/total_number_of_parts", "1"},
            {"uk_dpp/total_programme_duration[@count]", "25"},
            {"uk_dpp/signing_present[@value]", "1"},
            {"uk_dpp/completion_date", "2026-12-17"},
            {"uk_dpp/contact_telephone_number", "+44 20 7946 0000"},
            {"segmentation_total_duration[@count]", "25"},
            // 3 frames between the parts: less than the second DPP wants
            {"segmentation_fill", "true"},
            {"spec_identifiers/spec_identifier[0]",
             "urn:smpte:ul:060e2b34.04010101.0d010801.05010000"},
            {"spec_identifiers/spec_identifier[1]",
             "urn:smpte:ul:060e2b34.04010101.0d010801.05030000"},
        };
        for (auto& [path, value] : expected) EXPECT_EQ(text(as11, path), value) << path;
        // An item that was not written must be absent, not empty. children() also returns an empty
        // list for a missing parent, but the uk_dpp values compared above rule that out.
        EXPECT_TRUE(children(as11->getNodeByPath("uk_dpp"), "genre").empty());

        // mediainfo reads the same frameworks from the same labels
        const std::pair<const char*, const char*> shared[] = {
            {"SeriesTitle", "core/series_title"},
            {"EpisodeTitleNumber", "core/episode_title_number"},
            {"ShimVersion", "core/shim_version"},
            {"PrimaryAudioLanguage", "core/primary_audio_language"},
            {"Synopsis", "uk_dpp/synopsis"},
            {"CopyrightYear", "uk_dpp/copyright_year"},
            {"LineUpStart", "uk_dpp/line_up_start"},
            {"IdentClockStart", "uk_dpp/ident_clock_start"},
            {"TotalNumberOfParts", "uk_dpp/total_number_of_parts"},
            {"TotalProgrammeDuration", "uk_dpp/total_programme_duration"},
            {"ContactEmail", "uk_dpp/contact_email"},
        };
        auto core = mediainfoDm(file, "AS-11 Core");
        auto dpp = mediainfoDm(file, "AS-11 UKDPP");
        for (auto& [key, path] : shared) {
            // The first part of the path decides which of the two mediainfo tracks holds the key.
            auto& from = std::string(path).rfind("core", 0) == 0 ? core : dpp;
            EXPECT_EQ(from->optValue<std::string>(key, "<none>"), text(as11, path)) << key;
        }
        // The second part starts at frame 13, after 10 frames of the first part and 3 of filler,
        // and ends at 23. The last 2 frames are filler.
        auto segmentation = mediainfoDm(file, "AS-11 Segmentation");
        EXPECT_EQ(segmentation->optValue<std::string>("_2", ""),
                  "00:00:00:13 + 00:00:00:10 = 00:00:00:23");

        auto segments = children(as11->getNodeByPath("segmentation"), "segment");
        // Filler is not listed as a segment, so two parts give two entries even with filler around
        // them.
        ASSERT_EQ(segments.size(), 2u);
        const char* som[] = {"00:00:00:00", "00:00:00:13"};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(text(segments[i], "part_number"), std::to_string(i + 1));
            EXPECT_EQ(text(segments[i], "part_total"), "2");
            EXPECT_EQ(text(segments[i], "som"), som[i]);
            EXPECT_EQ(text(segments[i], "duration[@count]"), "10");
        }

        auto objects = children(d.doc->getNodeByPath("/bmx/clip/text_objects"), "text_object");
        ASSERT_EQ(objects.size(), 2u);
        EXPECT_EQ(text(objects[0], "scheme_id"),
                  "urn:smpte:ul:060e2b34.04010101.0d010801.04010000");
        EXPECT_EQ(text(objects[0], "mime_type"), "application/xml");
        EXPECT_EQ(text(objects[0], "encoding"), "UTF8");
        EXPECT_EQ(text(objects[0], "component_index"), "0");
        EXPECT_EQ(text(objects[1], "language"), "ru");
        EXPECT_EQ(text(objects[1], "description"), "Заметки");
        EXPECT_EQ(text(objects[1], "encoding"), "UTF16");
        EXPECT_EQ(text(objects[1], "component_index"), "1");
        EXPECT_EQ(vt::readFile(tmp / "metadata_0.xml"), c.texts[0].text);
        const std::string wide = vt::readFile(tmp / "metadata_1.txt");
        // Guards the substr(2) below, which would throw on a shorter text.
        ASSERT_GE(wide.size(), 2u);
        EXPECT_EQ(wide.substr(0, 2), "\xfe\xff");
        // Decoding after the byte order mark has to give back the UTF-8 text that was handed to
        // the writer.
        EXPECT_EQ(utf16beToUtf8(wide.substr(2)), plain.text);
    }
}

// Without --as11 the frameworks stay out of the report; text objects are listed either way.
TEST(MxfDumpDm, As11OptionAndMissingMetadata) {
    auto original = vt::makeMedia(kSources[0].name, kSources[0].args);
    vt::TempDir tmp("dm");
    auto file = tmp / "dm.mxf";
    dmw::addDescriptiveMetadata(original, file, dmw::ukDppProgramme("s", {{1, 1, 25, 0}}));
    // Calls the tool directly because dump() passes --as11 on its own.
    auto r = vt::run(vt::shellQuote(mxfdump()) + " " + vt::shellQuote(file.string()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.find("<as11>"), std::string::npos);
    EXPECT_NE(r.output.find("<text_objects size=\"1\">"), std::string::npos);
    // a single part filling the file needs no filler
    Dump d = dump(file);
    EXPECT_EQ(text(d.doc, "/bmx/clip/as11/segmentation_fill"), "false");
    // an unwritable text-out folder: the report still comes, the exit code says it failed
    Dump bad = dump(file, "--text-out /nonexistent/dir/metadata");
    // The text is written to a folder that does not exist. dump() catches the tool's standard
    // output separately, so the report can still be parsed and checked.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(text(bad.doc, "/bmx/clip/text_objects/text_object/component_index"), "0");
}

}  // namespace
