// Dolby Vision metadata and sidecars with the fake metafier of tools/: the configured tool
// alone runs, in its own folder; the request's folders only switch the step on.
#include "InspectionSettings.h"
#include "core/Paths.h"
#include "inspection/DolbyVisionMeta.h"
#include "test_support.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using sarnel::aux::DolbyVisionMeta;
using sarnel::aux::Sidecar;

namespace {

// Exercises metadata extraction and sidecar handling in-process with a fake tool. Before each test
// SetUp points the tool setting at the fake and the installation root at the test's own folder, so
// a test may overwrite the setting without affecting the next one. Files written by media() steer
// the fake through their first line, and the results are read back as JSON, either as raw text or
// as sorted member lines.
class DolbyVisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        it::setSetting("DolbyVisionProgram", it::toolsDir() + "/metafier");
        sarnel::core::Paths::instance().setRoot(dir.dir());
    }

    // A media file whose first line tells the fake tool what metadata it holds.
    std::string media(const std::string& name, const std::string& metadata) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool opens it.
        std::ofstream(dir / name) << metadata << "\n";
        return (dir / name).string();
    }
    static std::string info(DolbyVisionMeta& meta) {
        it::JsonText json;
        meta.writeInfo(json.handler());
        return json.text();
    }
    // The document's members as "key=value" lines, in order.
    static std::string members(const std::string& text) {
        // A Poco object parsed without key order preservation lists its names alphabetically. The
        // expected strings therefore run error, metadata, type, validation, whatever order the
        // writer used.
        const auto object = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        std::string lines;
        for (const auto& name : object->getNames())
            lines += name + "=" + object->getValue<std::string>(name) + "\n";
        return lines;
    }

    vt::TempDir dir;
};

}  // namespace

TEST_F(DolbyVisionTest, ExtractedMetadataIsValidatedWithoutColourCodes) {
    DolbyVisionMeta meta;
    // The second argument is not a usable folder: any text that is not empty switches the step on.
    meta.extract(Poco::Path(media("-clip.mxf", "level-one")), "anything");
    // The validation text keeps the newline the tool printed and members() adds its own, hence two
    // at the end. The folder in the text shows where the tool was run.
    EXPECT_EQ(
        members(info(meta)),
        "metadata=<DolbyLabsMDF><Level1>level-one</Level1></DolbyLabsMDF>\ntype=DolbyVisionInfo\n"
        "validation=OK validated in " +
            it::toolsDir() + "\n\n");

    DolbyVisionMeta bad;
    bad.extract(Poco::Path(media("bad.mxf", "bad")), "x");
    EXPECT_NE(members(info(bad)).find("validation=ERROR: dolbyvision"), std::string::npos)
        << info(bad);

    DolbyVisionMeta none;  // the tool found nothing: validation only, no metadata
    none.extract(Poco::Path(media("plain.mxf", "none")), "x");
    EXPECT_EQ(info(none).find("metadata"), std::string::npos);
    EXPECT_NE(info(none).find("validation"), std::string::npos);
}

TEST_F(DolbyVisionTest, TheExtractedFileLivesInTheTemporaryFolderAndGoesWithTheObject) {
    // Collects the entries of the system's temporary folder whose names begin with "dolbyvision";
    // rfind with position 0 is a test for a prefix.
    const auto before = [] {
        std::set<std::string> names;
        for (const auto& e : vt::fs::directory_iterator(vt::fs::temp_directory_path()))
            if (e.path().filename().string().rfind("dolbyvision", 0) == 0) names.insert(e.path());
        return names;
    };
    // Other programs may have left such files, so the test compares with this snapshot. A process
    // that makes or removes one meanwhile would disturb the result.
    const auto start = before();
    {
        // The inner block ends the life of this object, so the comparison after it sees the folder
        // once the destructor has run.
        DolbyVisionMeta meta;
        meta.extract(Poco::Path(media("clip.mxf", "x")), "on");
        EXPECT_EQ(before().size(), start.size() + 1);
    }
    // Comparing the names, not just their number, shows that the extracted file itself is gone.
    EXPECT_EQ(before(), start);
}

TEST_F(DolbyVisionTest, RequestFoldersOnlySwitchTheStepOn) {
    // A metafier planted in the folder the request names must never run.
    vt::fs::create_directories(dir / "planted");
    // The planted scripts do nothing but create this file, so its absence at the end proves that
    // none of them ran.
    const auto marker = dir / "planted-ran";
    for (const char* name : {"metafier", "metafier.exe"})
        it::writeScript((dir / "planted").string(), name, "touch " + marker.string());

    // An empty folder leaves the step off: the document holds its type alone, without an error.
    DolbyVisionMeta off;
    off.extract(Poco::Path(media("clip.mxf", "x")), "");
    EXPECT_EQ(info(off), "{\"type\":\"DolbyVisionInfo\"}");

    // The configured tool does not exist while the request's folder holds one of the same name.
    // Falling back to that folder would leave the marker; the expected result is an error that
    // names the configured path.
    it::setSetting("DolbyVisionProgram", (dir / "dolby/metafier").string());
    DolbyVisionMeta missing;
    missing.extract(Poco::Path(media("clip.mxf", "x")), (dir / "planted").string());
    EXPECT_EQ(members(info(missing)), "error=Dolby Vision tool not installed at [" +
                                          (dir / "dolby/metafier").string() +
                                          "]\ntype=DolbyVisionInfo\n");

    media("clip.xml", "<DolbyLabsMDF/>");
    auto sidecar = Sidecar::create("dolby_vision");
    // findSidecar() keeps the path it finds, and process() works on that, so the call has to come
    // first and succeed.
    ASSERT_TRUE(sidecar->findSidecar(Poco::Path(media("clip.mxf", "x"))));
    Poco::JSON::Object::Ptr options = new Poco::JSON::Object;
    options->set("repository_root", (dir / "planted").string());
    it::JsonText json;
    sidecar->process(json.handler(), options);
    EXPECT_NE(json.text().find("\"error\""), std::string::npos);
    // Checked last, so that it covers both the extraction and the sidecar route.
    EXPECT_FALSE(vt::fs::exists(marker));
}

TEST_F(DolbyVisionTest, SidecarsBesideMediaFiles) {
    for (const char* yes : {"dolby_vision", "DOLBY_Vision"})
        EXPECT_TRUE(Sidecar::create(yes)) << yes;
    // The name has to match as a whole: neither its beginning alone nor the name with an extra
    // character gives a handler.
    for (const char* no : {"dolby", "dolby_vision2", ""}) EXPECT_FALSE(Sidecar::create(no)) << no;

    media("clip.mov", "x");
    // The extension is in capitals, so on a case-sensitive file system the sidecar is found only
    // if the search ignores case.
    media("clip.XML", "<DolbyLabsMDF/>");
    auto sidecar = Sidecar::create("dolby_vision");
    EXPECT_TRUE(sidecar->findSidecar(Poco::Path((dir / "clip.mov").string())));
    EXPECT_EQ(sidecar->sidecarPath(), (dir / "clip.XML").string());
    EXPECT_FALSE(
        Sidecar::create("dolby_vision")->findSidecar(Poco::Path((dir / "other.mov").string())));

    EXPECT_TRUE(sidecar->findMain(Poco::Path((dir / "clip.XML").string())));
    media("alone.xml", "x");
    media("notes.txt", "x");
    // alone.xml has no media file of the same name beside it, and notes.txt does not have a
    // sidecar's extension. These failed searches leave the sidecar found earlier in place, as
    // process() below still writes the content of clip.XML.
    EXPECT_FALSE(sidecar->findMain(Poco::Path((dir / "alone.xml").string())));
    EXPECT_FALSE(sidecar->findMain(Poco::Path((dir / "notes.txt").string())));

    // Without "repository_root" nothing runs; with it the sidecar is validated and written.
    it::JsonText off;
    sidecar->process(off.handler(), new Poco::JSON::Object);
    EXPECT_EQ(off.text(), "");
    Poco::JSON::Object::Ptr options = new Poco::JSON::Object;
    options->set("repository_root", "on");
    it::JsonText on;
    sidecar->process(on.handler(), options);
    // The raw text is tested for its beginning because members() sorts the names and would hide
    // that type is written first.
    EXPECT_EQ(on.text().rfind("{\"type\":\"DolbyVisionInfo\",\"metadata\"", 0), 0u) << on.text();
    EXPECT_EQ(members(on.text()),
              "metadata=<DolbyLabsMDF/>\n\ntype=DolbyVisionInfo\nvalidation=OK "
              "validated in " +
                  it::toolsDir() + "\n\n");
}

TEST_F(DolbyVisionTest, EscapeSequencesAreRemoved) {
    // A sequence begins with ESC and "[" or with the single control character U+009B, here in its
    // two UTF-8 bytes. That literal is split because "\x9b2" would be read as one longer hex
    // escape. The bytes of "é" stay, and "[31m" without an introducer is plain text.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b[1;32mOK\x1b[0m done", "OK done"},
        {"\xc2\x9b"
         "2Jclear",
         "clear"},
        {"caf\xc3\xa9 \x1b[K", "caf\xc3\xa9 "},
        {"plain [31m", "plain [31m"},
    };
    for (const auto& [given, left] : cases) EXPECT_EQ(sarnel::aux::withoutEscapes(given), left);
}
