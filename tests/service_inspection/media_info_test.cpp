// MediaInfo reports: Debian's mediainfo on real media in both modes, checked against its own
// JSON output, and fake programs for the failures and the report's edge cases.
#include "InspectionSettings.h"
#include "inspection/MediaInfo.h"
#include "test_support.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace MediaInfo = sarnel::inspection::MediaInfo;

namespace {

// Runs MediaInfo::run on real media and on shell scripts that play the program, then reads the
// report through the track writer and the two format functions. The program is chosen by the
// process-wide setting MediaInfoProgram; TearDown clears it, so a script from one test is not used
// by the next. Real files are compared with mediainfo's own JSON output, scripted reports with
// fixed text.
class MediaInfoTest : public ::testing::Test {
  protected:
    void TearDown() override { it::clearSetting("MediaInfoProgram"); }
};

// Needs a report that was read, since an empty one writes no text to parse. A parsed object holds
// each key once, so repeated properties have to be checked on the raw text.
Poco::JSON::Array::Ptr tracksOf(const MediaInfo::Report& report) {
    it::JsonText json;
    MediaInfo::writeTrackArray(report, json.handler());
    return Poco::JSON::Parser().parse(json.text()).extract<Poco::JSON::Array::Ptr>();
}

}  // namespace

TEST_F(MediaInfoTest, RealReportsNameTheTracksMediaInfoFinds) {
    const vt::fs::path files[] = {
        vt::makeMedia("clip.mxf",
                      "-f lavfi -i testsrc2=s=640x360:r=25:d=1 -f lavfi -i sine=d=1 "
                      "-c:v mpeg2video -c:a pcm_s16le -ar 48000"),
        vt::makeMedia("clip.mp4",
                      "-f lavfi -i testsrc2=s=642x362:r=25:d=1 -f lavfi -i sine=d=1 "
                      "-f lavfi -i sine=f=880:d=1 -map 0 -map 1 -map 2 -c:v libx264 -c:a aac"),
        vt::makeMedia("tone.wav", "-f lavfi -i sine=d=1 -c:a pcm_s24le"),
    };
    for (const auto& file : files) {
        const auto expected = it::mediaInfoTypes(file);
        // A General track and at least one stream are required, so that two empty lists cannot
        // pass as equal.
        ASSERT_GE(expected.size(), 2u) << file;
        for (bool full : {false, true}) {
            MediaInfo::Report report;
            ASSERT_TRUE(MediaInfo::run(report, file.string(), full)) << file;
            ASSERT_TRUE(report) << file;
            const auto tracks = tracksOf(report);
            EXPECT_EQ(it::typesOf(tracks, "type"), expected) << file << " full " << full;
            // The first key of every object is the track kind.
            EXPECT_EQ(tracks->getObject(0)->getNames().size() > 1, true);
        }
    }
    MediaInfo::Report mp4;
    ASSERT_TRUE(MediaInfo::run(mp4, files[1].string(), false));
    EXPECT_EQ(MediaInfo::formatProfile(mp4), "Base Media");
    // A property the report does not have reads as an empty string, not as an error.
    EXPECT_EQ(MediaInfo::formatVersion(mp4), "");
}

TEST_F(MediaInfoTest, AFileNamedLikeAnOptionIsReadAsAFile) {
    // Passed bare, "--LogFile=x" would make mediainfo write a log file "x" instead.
    vt::TempDir dir;
    vt::fs::copy_file(vt::makeMedia("tone.wav", "-f lavfi -i sine=d=1 -c:a pcm_s24le"),
                      dir / "--LogFile=x");
    // The file has to be passed by its bare name, because an absolute path begins with a slash and
    // could not be taken for an option. That needs the test's folder as the working folder.
    const auto previous = vt::fs::current_path();
    vt::fs::current_path(dir.path());
    MediaInfo::Report report;
    const bool ran = MediaInfo::run(report, "--LogFile=x", false);
    // Restored before the first assertion: a failing ASSERT leaves the test at once, and the
    // process would stay in a folder that is about to be removed.
    vt::fs::current_path(previous);
    ASSERT_TRUE(ran);
    EXPECT_FALSE(vt::fs::exists(dir / "x"));
    EXPECT_EQ(it::typesOf(tracksOf(report), "type"),
              (std::vector<std::string>{"General", "Audio"}));
}

TEST_F(MediaInfoTest, FailuresLeaveNoReport) {
    vt::TempDir dir;
    const std::string good =
        "printf '<?xml version=\"1.0\"?><Mediainfo><File><track type=\"General\">"
        "<Format_profile>P</Format_profile></track></File></Mediainfo>'";
    // The two flags differ: ran is false when the program exits with an error or is killed, even
    // after printing a good report. It is true with parsed false when the program ends well but
    // its output is not readable XML.
    struct Case {
        const char* name;
        std::string body;
        bool ran;
        bool parsed;
    } cases[] = {
        {"good report, exit 1", good + "; exit 1", false, false},
        {"malformed XML", "printf '<Mediainfo><File>'", true, false},
        {"nothing printed", "true", true, false},
        {"crash", good + "; kill -KILL $$", false, false},
        {"good report", good, true, true},
    };
    for (const auto& c : cases) {
        it::setSetting("MediaInfoProgram", it::writeScript(dir.path(), "mediainfo", c.body));
        MediaInfo::Report report;
        EXPECT_EQ(MediaInfo::run(report, "/x.mp4", false), c.ran) << c.name;
        EXPECT_EQ(static_cast<bool>(report), c.parsed) << c.name;
        // An empty report may be asked for its profile and gives an empty string.
        EXPECT_EQ(MediaInfo::formatProfile(report), c.parsed ? "P" : "") << c.name;
    }
    // A program that cannot be started gives false, like one that fails.
    it::setSetting("MediaInfoProgram", (dir / "absent").string());
    MediaInfo::Report report;
    EXPECT_FALSE(MediaInfo::run(report, "/x.mp4", false));
}

TEST_F(MediaInfoTest, TracksKeepAttributesPropertiesAndRepeats) {
    vt::TempDir dir;
    vt::fs::path report = dir / "report.xml";
    {
        std::ofstream(report)
            << "<?xml version=\"1.0\"?>\n<Mediainfo version=\"x\">\n<File>\n"
               "  <track type=\"Video\" typeorder=\"1\">\n"
               "    <Format>AVC</Format>\n    <Format_Profile>High</Format_Profile>\n"
               "    <Empty></Empty>\n    <Nested><x>1</x></Nested>\n"
               "    <Duration>1 s</Duration>\n    <Duration>1000</Duration>\n"
               "    <Duration>00:00:01.000</Duration>\n  </track>\n"
               "</File>\n<File><track type=\"Other\"/></File>\n</Mediainfo>\n";
    }
    // The arguments the tool got go into a file of their own.
    it::setSetting("MediaInfoProgram",
                   it::writeScript(dir.path(), "mediainfo",
                                   "printf '%s\\n' \"$@\" > " + (dir / "args").string() + "; cat " +
                                       report.string()));
    for (bool full : {false, true}) {
        MediaInfo::Report parsed;
        ASSERT_TRUE(MediaInfo::run(parsed, "-clip.mp4", full));
        // The script writes its arguments one to a line and replaces the file on each run. Only
        // the first differs between the modes, and the name gets "./" in front so that its dash
        // does not make it an option.
        EXPECT_EQ(vt::readFile(dir / "args"),
                  std::string(full ? "--Full" : "--File_TestContinuousFileNames=0") +
                      "\n--Output=OLDXML\n./-clip.mp4\n");
        it::JsonText json;
        MediaInfo::writeTrackArray(parsed, json.handler());
        // Attributes come before properties, the empty element is dropped, and one with child
        // elements becomes true. The three Duration entries stay in their order, which only the
        // raw text can show. The track of the second File element does not appear.
        EXPECT_EQ(json.text(),
                  "[{\"type\":\"Video\",\"typeorder\":\"1\",\"Format\":\"AVC\",\"Format_Profile\":"
                  "\"High\",\"Nested\":true,\"Duration\":\"1 s\",\"Duration\":\"1000\","
                  "\"Duration\":\"00:00:01.000\"}]");
    }
    it::JsonText none;
    MediaInfo::writeTrackArray(MediaInfo::Report(), none.handler());
    // A report that was never filled writes nothing, not even an empty array.
    EXPECT_EQ(none.text(), "");
}

TEST_F(MediaInfoTest, LoggedUrlsLoseTheirSignature) {
    // The query is cut from a URL because it carries the signature. In a local path a question
    // mark is an ordinary character of the name, so the path stays whole.
    EXPECT_EQ(MediaInfo::loggedPath("https://b.s3.amazonaws.com/k.mxf?X-Amz-Signature=ab"),
              "https://b.s3.amazonaws.com/k.mxf");
    EXPECT_EQ(MediaInfo::loggedPath("/media/a?b.mxf"), "/media/a?b.mxf");
}
