// mxfdump on MXF files made by ffmpeg: the values of the report, the agreement with mediainfo on
// the fields both read, and damaged copies that must end quickly with exit code 0 or 1.
#include "DmWriter.h"
#include "MxfDump.h"

#include <Poco/JSON/Parser.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace mxft;

// Expected report values for one track, held as text because they are compared with the report's
// text character by character. Initialisation is positional over all sixteen strings, so adding or
// moving a field shifts the values in every initialiser below. A picture track leaves the sound
// group empty and a sound track the picture group; the kind decides which group is compared.
struct TrackExpect {
    std::string kind, type, ecLabel, fileTrackNumber;
    // picture: layout, stored width/height, line map, depth, horizontal/vertical subsampling
    std::string layout, width, height, lineMap, depth, hsub, vsub;
    // sound: sampling rate, bits, channels, block align, average bytes per second
    std::string rate, bits, channels, blockAlign, avgBps;
};

// One generated file and what its report must hold. The name serves as file name and as failure
// trace, the args go to vt::makeMedia, and both vectors are matched with the report by index, so
// their order is part of the expectation.
struct Case {
    std::string name, args;
    std::vector<std::string> partitionTypes;
    std::vector<TrackExpect> tracks;
};

// Expected for the 16-bit track of dnxhd.mxf as well as for the 24-bit tracks, so the label does
// not tell the sample depth.
const std::string kWavePcm24 = "urn:smpte:ul:060e2b34.04010101.0d010301.02060300";

std::vector<Case> cases() {
    // Mono 24-bit sound: block align is 1 channel times 3 bytes = 3, and the average is 48000 * 3
    // = 144000 bytes per second. The track number stays empty here because it differs per file; it
    // has to be set before each copy is taken.
    TrackExpect aes24{"Sound", "AES3_PCM", kWavePcm24, "",        "",   "",  "",  "",
                      "",      "",         "",         "48000/1", "24", "1", "3", "144000"};
    std::vector<Case> c;
    // Picture and sound share one container label in this file. With Separate_Fields the stored
    // height counts one field, so 304 stands for 608 lines per frame. The last two sound strings
    // are empty, which makes the test skip block align and average bytes for this track.
    c.push_back(
        {"d10.mxf",
         d10Args(),
         {"header", "footer"},
         {{"Picture", "D10_50", "urn:smpte:ul:060e2b34.04010101.0d010301.02010101", "0x05010100",
           "Separate_Fields", "720", "304", "7, 320", "8", "2", "1", "", "", "", "", ""},
          {"Sound", "D10_AES3_PCM", "urn:smpte:ul:060e2b34.04010101.0d010301.02010101",
           "0x06011000", "", "", "", "", "", "", "", "48000/1", "16", "4", "", ""}}});
    // 544 is the height of one field: two fields give 1088 lines, the 1080 picture lines filled up
    // to a multiple of 16.
    TrackExpect xd{"Picture",
                   "MPEG2_422P_HL",
                   "urn:smpte:ul:060e2b34.04010102.0d010301.02046001",
                   "0x15010500",
                   "Separate_Fields",
                   "1920",
                   "544",
                   "21, 584",
                   "8",
                   "2",
                   "1",
                   "",
                   "",
                   "",
                   "",
                   ""};
    // push_back copies the track, so the number must be set first; later changes to aes24 do not
    // reach this case.
    aes24.fileTrackNumber = "0x16010300";
    c.push_back({"xdcamhd.mxf", xdcamHdArgs(), {"header", "body", "footer"}, {xd, aes24}});
    // Same field geometry as the XDCAM HD picture, but the depth is 10, matching the yuv422p10le
    // pixel format in the arguments below.
    TrackExpect avci{"Picture",
                     "AVCI_100_1080i",
                     "urn:smpte:ul:060e2b34.0401010a.0d010301.02106001",
                     "0x15010500",
                     "Separate_Fields",
                     "1920",
                     "544",
                     "21, 584",
                     "10",
                     "2",
                     "1",
                     "",
                     "",
                     "",
                     "",
                     ""};
    // The sound input is split into four streams and each is mapped by itself, so the file carries
    // four mono tracks after the picture. Only the picture is listed here; the loop below appends
    // the sound.
    Case a{"avci.mxf",
           ffmpegSource("1920x1080") +
               "-filter_complex [1:a]asplit=4[a1][a2][a3][a4] -map 0:v -map [a1] -map [a2] "
               "-map [a3] -map [a4] -c:v libx264 -pix_fmt yuv422p10le -avcintra-class 100 "
               "-flags +ildct+ilme -x264opts interlaced=1:tff=1 -c:a pcm_s24le -f mxf",
           {"header", "footer"},
           {avci}};
    // Gives 0x16040300 to 0x16040303. The index is appended as one decimal digit to a hexadecimal
    // number, which holds for up to ten tracks.
    for (int i = 0; i < 4; ++i) {
        aes24.fileTrackNumber = "0x1604030" + std::to_string(i);
        a.tracks.push_back(aes24);
    }
    // Must follow the loop, since the vector takes a copy of the case as it stands now.
    c.push_back(a);
    // The progressive counterpart: Full_Frame stores all 1088 lines as one picture, so the height
    // is not halved and the second line map entry is 0.
    TrackExpect vc3{"Picture",
                    "VC3_1920p",
                    "urn:smpte:ul:060e2b34.0401010a.0d010301.02110100",
                    "0x15010c00",
                    "Full_Frame",
                    "1920",
                    "1088",
                    "42, 0",
                    "8",
                    "2",
                    "1",
                    "",
                    "",
                    "",
                    "",
                    ""};
    // At 16 bits mono the block is 2 bytes and the average 48000 * 2 = 96000 bytes per second.
    TrackExpect aes16{"Sound", "AES3_PCM", kWavePcm24, "0x16010300", "",   "",  "",  "",
                      "",      "",         "",         "48000/1",    "16", "1", "2", "96000"};
    c.push_back(
        {"dnxhd.mxf",
         ffmpegSource("1920x1080") + "-c:v dnxhd -b:v 120M -pix_fmt yuv422p -c:a pcm_s16le -f mxf",
         {"header", "footer"},
         {vc3, aes16}});
    return c;
}

// Returns the "media" object of mediainfo's JSON report. Error output is discarded so that only
// JSON reaches the parser; anything else makes the parser throw, which fails the calling test.
Poco::JSON::Object::Ptr mediainfo(const vt::fs::path& file) {
    auto r =
        vt::run("mediainfo --Full --Output=JSON " + vt::shellQuote(file.string()) + " 2>/dev/null");
    Poco::JSON::Parser p;
    // Poco's pointers are reference counted, so the returned object stays valid after the parser
    // and the root object are gone.
    return p.parse(r.output).extract<Poco::JSON::Object::Ptr>()->getObject("media");
}

// Each file is dumped once and its report checked from the file level down to the tracks. A failed
// ASSERT leaves the whole test, so the files after it are not checked in that run.
TEST(MxfDump, FfmpegFilesReportTheirStructureAndDescriptors) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto file = vt::makeMedia(c.name, c.args);
        Dump d = dump(file);
        // The raw output is printed on failure, since without a parsed document there is nothing
        // else to show what the tool wrote.
        ASSERT_TRUE(d.doc) << d.xml;
        EXPECT_EQ(d.exitCode, 0);
        Node* f = d.doc->getNodeByPath("/bmx/files/file");
        ASSERT_TRUE(f);
        EXPECT_EQ(text(d.doc, "/bmx/files[@size]"), "1");
        EXPECT_EQ(text(f, "mxf_version"), "1.3");
        EXPECT_EQ(text(f, "op_label"), "OP1A");
        EXPECT_EQ(text(f, "op_label[@external_essence]"), "false");
        EXPECT_EQ(text(f, "op_label[@non_stream]"), "false");
        EXPECT_EQ(text(f, "op_label[@multi_track]"), "true");
        EXPECT_EQ(text(f, "frame_wrapped"), "true");
        EXPECT_EQ(text(f, "rip_present"), "true");
        auto parts = children(f->getNodeByPath("partitions"), "partition");
        // The counts must agree before the loop, which uses one index for both lists. The same
        // holds for the index entries and the tracks further down.
        ASSERT_EQ(parts.size(), c.partitionTypes.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(text(parts[i], "type"), c.partitionTypes[i]);
            EXPECT_EQ(text(parts[i], "state"), "ClosedComplete");
        }
        // the RIP names every partition at the offset its pack gives
        auto rip = children(f->getNodeByPath("rip"), "entry");
        ASSERT_EQ(rip.size(), parts.size());
        for (size_t i = 0; i < rip.size(); ++i)
            EXPECT_EQ(text(rip[i], "offset"), text(parts[i], "this_partition"));
        EXPECT_FALSE(children(f->getNodeByPath("index_table_segments"), "segment").empty());
        EXPECT_EQ(text(d.doc, "/bmx/checks/is_complete"), "true");
        EXPECT_EQ(text(d.doc, "/bmx/clip/edit_rate"), "25/1");
        // 25 edit units at 25/1 make exactly one second, hence the timecode 00:00:01:00 on the
        // next line.
        EXPECT_EQ(text(d.doc, "/bmx/clip/duration[@count]"), "25");
        EXPECT_EQ(text(d.doc, "/bmx/clip/duration"), "00:00:01:00");
        EXPECT_EQ(text(d.doc, "/bmx/clip/start_timecodes/material"), "00:00:00:00");

        auto tracks = children(d.doc->getNodeByPath("/bmx/clip/tracks"), "track");
        ASSERT_EQ(tracks.size(), c.tracks.size());
        for (size_t i = 0; i < tracks.size(); ++i) {
            const TrackExpect& e = c.tracks[i];
            Node* t = tracks[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(text(t, "essence_kind"), e.kind);
            EXPECT_EQ(text(t, "essence_type"), e.type);
            EXPECT_EQ(text(t, "ec_label"), e.ecLabel);
            EXPECT_EQ(text(t, "edit_rate"), "25/1");
            // Poco's path index starts at 0, so this is the track's first package.
            EXPECT_EQ(text(t, "packages/package[0]/file_source/track_number"), e.fileTrackNumber);
            if (e.kind == "Picture") {
                Node* p = t->getNodeByPath("picture_descriptor");
                EXPECT_EQ(text(p, "frame_layout"), e.layout);
                EXPECT_EQ(text(p, "stored_width"), e.width);
                EXPECT_EQ(text(p, "stored_height"), e.height);
                EXPECT_EQ(text(p, "line_map"), e.lineMap);
                EXPECT_EQ(text(p, "cdci_descriptor/component_depth"), e.depth);
                EXPECT_EQ(text(p, "cdci_descriptor/horiz_subsamp"), e.hsub);
                EXPECT_EQ(text(p, "cdci_descriptor/vert_subsamp"), e.vsub);
            } else {
                Node* s = t->getNodeByPath("sound_descriptor");
                EXPECT_EQ(text(s, "sampling_rate"), e.rate);
                EXPECT_EQ(text(s, "bits_per_sample"), e.bits);
                EXPECT_EQ(text(s, "channel_count"), e.channels);
                // An empty expectation means "not checked" here, as opposed to "must be empty".
                // The D-10 sound track uses this.
                if (!e.blockAlign.empty()) {
                    EXPECT_EQ(text(s, "block_align"), e.blockAlign);
                }
                if (!e.avgBps.empty()) {
                    EXPECT_EQ(text(s, "avg_bps"), e.avgBps);
                }
            }
        }
    }
}

// The fields that mediainfo and the dump both read agree.
TEST(MxfDump, SharedFieldsAgreeWithMediainfo) {
    // The files are built from the same cases, but the expected values now come from mediainfo, so
    // an error shared by the tables above and the dump can still show up.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto file = vt::makeMedia(c.name, c.args);
        Dump d = dump(file);
        ASSERT_TRUE(d.doc);
        auto media = mediainfo(file);
        auto mi = media->getArray("track");
        // Entry 0 holds the values for the whole file, which is why the track loop below starts at
        // 1.
        auto general = mi->getObject(0);
        Node* f = d.doc->getNodeByPath("/bmx/files/file");
        EXPECT_EQ(general->getValue<std::string>("Format_Version"), text(f, "mxf_version"));
        // The two tools spell this differently, "OP-1a" against "OP1A", so mediainfo is held to a
        // constant instead of the dump's text. The same goes for "Closed / Complete" and
        // "ClosedComplete".
        EXPECT_EQ(general->getValue<std::string>("Format_Profile"), "OP-1a");
        EXPECT_EQ(general->getValue<std::string>("Format_Settings"), "Closed / Complete");
        EXPECT_EQ(general->getValue<std::string>("FileSize"), text(f, "size"));
        EXPECT_EQ(general->getValue<std::string>("FrameCount"),
                  text(d.doc, "/bmx/clip/duration[@count]"));
        auto tracks = children(d.doc->getNodeByPath("/bmx/clip/tracks"), "track");
        // Position in the dump's track list. It moves on only for video and audio entries, so
        // other mediainfo entries do not upset the pairing, which relies on both tools listing the
        // tracks in the same order.
        size_t next = 0;
        for (size_t i = 1; i < mi->size(); ++i) {
            auto t = mi->getObject(static_cast<unsigned>(i));
            std::string type = t->getValue<std::string>("@type");
            if (type != "Video" && type != "Audio") continue;
            // Guards the index below when mediainfo lists more tracks than the dump.
            ASSERT_LT(next, tracks.size());
            Node* x = tracks[next++];
            EXPECT_EQ(t->getValue<std::string>("ID"),
                      text(x, "packages/package[0]/material/track_id"));
            EXPECT_EQ(t->getValue<std::string>("FrameCount"), text(x, "duration[@count]"));
            if (type == "Video") {
                EXPECT_EQ(text(x, "essence_kind"), "Picture");
                EXPECT_EQ(t->getValue<std::string>("Width"),
                          text(x, "picture_descriptor/stored_width"));
                EXPECT_EQ(t->getValue<std::string>("BitDepth"),
                          text(x, "picture_descriptor/cdci_descriptor/component_depth"));
                // The dump gives two factors and mediainfo one ratio: 2 horizontally and 1
                // vertically is 4:2:2. Any other pair becomes "?", so the comparison fails.
                EXPECT_EQ(t->getValue<std::string>("ChromaSubsampling"),
                          text(x, "picture_descriptor/cdci_descriptor/horiz_subsamp") == "2" &&
                                  text(x, "picture_descriptor/cdci_descriptor/vert_subsamp") == "1"
                              ? "4:2:2"
                              : "?");
            } else {
                EXPECT_EQ(text(x, "essence_kind"), "Sound");
                EXPECT_EQ(t->getValue<std::string>("Channels"),
                          text(x, "sound_descriptor/channel_count"));
                // mediainfo gives a plain number such as 48000, the dump a fraction such as
                // 48000/1.
                EXPECT_EQ(t->getValue<std::string>("SamplingRate") + "/1",
                          text(x, "sound_descriptor/sampling_rate"));
                EXPECT_EQ(t->getValue<std::string>("BitDepth"),
                          text(x, "sound_descriptor/bits_per_sample"));
            }
        }
        // Catches the opposite mismatch: tracks in the dump that mediainfo did not list.
        EXPECT_EQ(next, tracks.size());
    }
}

// Cut and corrupted copies: the tool ends quickly with 0 or 1 and prints well-formed XML.
TEST(MxfDump, DamagedCopiesEndQuicklyWithWhatWasRead) {
    // the ffmpeg files, and the D-10 one carrying AS-11 DM, document labels and text objects
    vt::TempDir dm("dm");
    std::vector<std::pair<std::string, vt::fs::path>> files;
    for (const Case& c : cases()) files.push_back({c.name, vt::makeMedia(c.name, c.args)});
    {
        // the first clip again, carrying descriptive metadata and text objects
        dmw::Content content = dmw::ukDppProgramme("Синопсис", {{1, 2, 10, 0}, {2, 2, 12, 3}});
        // A copy of the first text object that differs only in encoding, so the file carries the
        // same text both ways. Taking a copy first also keeps it independent of the vector's
        // growth.
        dmw::TextObject wide = content.texts.front();
        wide.asUtf16 = true;
        content.texts.push_back(wide);
        auto path = dm / ("dm-" + files.front().first);
        dmw::addDescriptiveMetadata(files.front().second, path, content);
        files.push_back({path.filename().string(), path});
    }
    for (auto& [fileName, file] : files) {
        SCOPED_TRACE(fileName);
        std::string bytes = vt::readFile(file);
        vt::TempDir tmp("damaged");
        // Filled with 9 cut and 40 flipped copies for each file, 49 in all.
        std::vector<std::pair<std::string, std::string>> copies;
        for (size_t cut : {size_t(0), size_t(10), size_t(100), size_t(700), size_t(3000),
                           size_t(6000), bytes.size() / 2, bytes.size() - 30, bytes.size() - 1})
            copies.push_back({"cut" + std::to_string(cut), bytes.substr(0, cut)});
        // flip bytes across the header metadata, the index and the RIP: lengths, tags and counts
        std::uint32_t seed = 12345;
        // The generator starts from the same seed for every file and runs on from copy to copy.
        // The damage therefore repeats from run to run for the same input bytes, and a failing
        // name such as flip17 can be reproduced.
        for (int i = 0; i < 40; ++i) {
            std::string b = bytes;
            for (int k = 0; k < 8; ++k) {
                // Unsigned arithmetic wraps modulo 2^32, which this generator depends on; a signed
                // type would overflow.
                seed = seed * 1103515245 + 12345;
                // Even passes hit the first 12288 bytes. The shift drops the lowest bits, which
                // repeat after short periods in such a generator.
                size_t at = (seed >> 8) % std::min<size_t>(b.size(), 12288);
                // Odd passes count back from the last byte instead, so four of the eight flips
                // land in the final 600 bytes.
                if (k % 2) at = b.size() - 1 - (seed >> 4) % std::min<size_t>(b.size(), 600);
                // Inverts the bit chosen by the seed; the first pass also XORs the top bit, which
                // in a BER length switches between short and long form. For example, 0x04 with bit
                // 3 chosen becomes 0x8C in pass 0 and 0x0C in a later one.
                b[at] = static_cast<char>(b[at] ^ (1 << (seed % 8)) ^ (k == 0 ? 0x80 : 0));
            }
            copies.push_back({"flip" + std::to_string(i), b});
        }
        // Each stream is a temporary that closes at the end of its statement, so all copies are
        // completely written before a runner opens one.
        for (auto& [name, content] : copies)
            std::ofstream(tmp / (name + ".mxf"), std::ios::binary) << content;
        // Each copy is its own run of the tool: a few run at once, the waits for process starts
        // overlap.
        std::vector<Dump> dumps(copies.size());
        // Hands out the copies. Each index goes to one thread only, and dumps already has its full
        // size, so the threads write to separate elements without a lock.
        std::atomic<size_t> next{0};
        std::vector<std::thread> runners;
        for (int n = 0; n < 4; ++n)
            runners.emplace_back([&] {
                // Takes an index and tests it in one step. Every thread leaves on its first index
                // past the end, so next finishes at 49 + 4 = 53.
                for (size_t i; (i = next++) < copies.size();) {
                    const std::string& name = copies[i].first;
                    // The text output gets a name per copy as well, so runs at the same time do
                    // not write over each other.
                    dumps[i] = dump(tmp / (name + ".mxf"),
                                    "--text-out " + vt::shellQuote((tmp / name).string()));
                }
            });
        // All results must be in before the checks read them. Checking on this thread also keeps
        // the SCOPED_TRACE names in the messages, as those belong to the thread that sets them.
        for (std::thread& t : runners) t.join();
        for (size_t i = 0; i < copies.size(); ++i) {
            SCOPED_TRACE(copies[i].first);
            // Both codes are accepted because a flipped byte may or may not hit something the tool
            // objects to.
            EXPECT_TRUE(dumps[i].exitCode == 0 || dumps[i].exitCode == 1) << dumps[i].exitCode;
            EXPECT_TRUE(dumps[i].doc);
        }
        // a cut file reports the partitions it still holds and fails
        Dump half = dump(tmp / ("cut" + std::to_string(bytes.size() / 2) + ".mxf"));
        // The header partition at the front survives the cut, while the RIP, which sits at the end
        // of the file, is lost.
        EXPECT_EQ(half.exitCode, 1);
        EXPECT_EQ(text(half.doc, "/bmx/files/file/partitions/partition[0]/type"), "header");
        EXPECT_EQ(text(half.doc, "/bmx/files/file/rip_present"), "false");
    }
}

// No report is expected in these three runs, so the tool is started directly instead of through
// dump(): a path that does not exist, an unknown option, and no argument at all.
TEST(MxfDump, MissingFileAndBadOptionsExitOne) {
    EXPECT_EQ(vt::run(vt::shellQuote(mxfdump()) + " /nonexistent/x.mxf").exit_code, 1);
    EXPECT_EQ(vt::run(vt::shellQuote(mxfdump()) + " --bogus x.mxf").exit_code, 1);
    EXPECT_EQ(vt::run(vt::shellQuote(mxfdump())).exit_code, 1);
}

}  // namespace
