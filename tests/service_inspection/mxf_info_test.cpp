// The MXF report through the dump tool, played here by fake tools: exit codes, broken
// output, time limits and the text objects the tool extracts.
#include "InspectionSettings.h"
#include "core/Paths.h"
#include "inspection/MxfInfo.h"
#include "test_support.h"

#include <Poco/Exception.h>

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using sarnel::inspection::MxfInfo;

namespace {

constexpr const char* kReport = "<?xml version=\"1.0\"?><bmx><files size=\"1\"/></bmx>";

class MxfInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vt::fs::create_directories(root / "VAPI/bin");
        vt::fs::create_directories(root / "mxf");
        sarnel::core::Paths::instance().setRoot(root.dir());
        media = root / "-clip.mxf";
        std::ofstream(media) << std::string(1234, 'm');
    }
    void TearDown() override { it::clearSetting("MxfDumpTimeoutMs"); }

    // A fake tool: `body` runs after "out" is set to the text-out prefix it was given.
    void tool(const std::string& body) {
        it::setSetting("MxfDumpProgram",
                       it::writeScript(root.dir() + "mxf", "mxfdump",
                                       "printf '%s\\n' \"$@\" > " + (root / "args").string() +
                                           "\nwhile [ \"$1\" != --text-out ]; do shift; done; "
                                           "out=$2\n" +
                                           body));
    }
    std::string info(MxfInfo& mxf) {
        it::JsonText json;
        mxf.writeInfo(json.handler());
        return json.text();
    }

    vt::TempDir root;
    vt::fs::path media;
};

}  // namespace

TEST_F(MxfInfoTest, NamesOfMxfFiles) {
    for (const char* yes : {"clip.MXF", "a.b.mxf", "x.Mxf", "/m/-x.mxf"})
        EXPECT_TRUE(MxfInfo::isMxf(yes)) << yes;
    for (const char* no : {"mxf", "clip.mxf.bak", "clip.mx", "dir.mxf/clip"})
        EXPECT_FALSE(MxfInfo::isMxf(no)) << no;
}

TEST_F(MxfInfoTest, AReportIsKeptWhateverTheExitCode) {
    tool(std::string("printf '") + kReport + "'; exit 1");
    MxfInfo mxf;
    mxf.run(media.string());
    ASSERT_TRUE(mxf.document());
    EXPECT_EQ(mxf.fileSize(), 1234u);
    const std::string args = vt::readFile(root / "args");
    EXPECT_EQ(args.substr(0, args.find("--text-out")),
              "--as11\n--check-complete\n--info-format\nxml\n");
    EXPECT_EQ(args.substr(args.rfind('\n', args.size() - 2) + 1), media.string() + "\n");
    const auto object = Poco::JSON::Parser().parse(info(mxf)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(object->getNames(), (std::vector<std::string>{"data", "type"}));
    EXPECT_EQ(object->getValue<std::string>("data"),
              "<?xml version=\"1.0\"?><bmx><files size=\"1\"/></bmx>");
}

TEST_F(MxfInfoTest, BrokenSlowOrMissingToolsLeaveTheTypeOnly) {
    it::setSetting("MxfDumpTimeoutMs", "500");
    const std::pair<const char*, std::string> cases[] = {
        {"malformed", "printf '<bmx><files>'"},
        {"slow", std::string("printf '") + kReport + "'; sleep 30 & echo $! > " +
                     (root / "child").string() + "; sleep 30"},
        {"crash", std::string("printf '") + kReport + "'; kill -SEGV $$"},
    };
    for (const auto& [name, body] : cases) {
        tool(body);
        MxfInfo mxf;
        const auto begin = std::chrono::steady_clock::now();
        mxf.run(media.string());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << name;
        EXPECT_FALSE(mxf.document()) << name;
        EXPECT_EQ(info(mxf), "{\"type\":\"MxfInfo\"}") << name;
    }
    const int child = std::stoi(vt::readFile(root / "child"));
    for (int i = 0; i < 100 && it::processRuns(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(it::processRuns(child));

    it::setSetting("MxfDumpProgram", (root / "mxf/absent").string());
    MxfInfo missing;
    missing.run(media.string());
    EXPECT_EQ(info(missing), "{\"type\":\"MxfInfo\"}");
}

TEST_F(MxfInfoTest, TextObjectsStandInNameOrder) {
    struct Case {
        const char* name;
        std::string files;  // shell commands writing into "${out}_..."
        std::vector<std::string> embedded;
    } cases[] = {
        {"none", "", {}},
        {"two", "printf zero > ${out}_0.xml; printf one > ${out}_1.txt", {"zero", "one"}},
        {"twelve",
         "for i in 0 1 2 3 4 5 6 7 8 9 10 11; do printf $i > ${out}_$i.xml; done",
         {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"notes",
         "printf n > $(dirname $out)/notes.txt; printf zero > ${out}_0.xml",
         {"zero", "n"}},
        // An empty index stops the reading (number parse error): the report stays.
        {"empty index", "printf a > ${out}_.txt; printf b > ${out}_1.xml", {}},
        {"utf-16",
         "printf '\\377\\376\\061\\004\\062\\004' > ${out}_0.txt; printf 'a\\377b' > ${out}_1.txt",
         {"\xD0\xB1\xD0\xB2",
          "a\xEF\xBF\xBD"
          "b"}},
    };
    for (const auto& c : cases) {
        tool(c.files + "\nprintf '" + kReport + "'");
        MxfInfo mxf;
        mxf.run(media.string());
        ASSERT_TRUE(mxf.document()) << c.name;
        EXPECT_EQ(mxf.embedded(), c.embedded) << c.name;
    }
    EXPECT_EQ(MxfInfo::textOutIndex("metadata_12.xml"), 12);
    EXPECT_EQ(MxfInfo::textOutIndex("notes.txt"), -1);
    EXPECT_THROW(MxfInfo::textOutIndex("metadata_.txt"), Poco::SyntaxException);

    tool(std::string("printf zero > ${out}_0.xml; printf '") + kReport + "'");
    MxfInfo one;
    one.run(media.string());
    EXPECT_NE(info(one).find(",\"embedded\":[{\"index\":0,\"data\":\"zero\"}]}"),
              std::string::npos);
}
