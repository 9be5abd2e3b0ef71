// Reading the IMF analyser's answers: message lines, package rows and the plain-text report,
// with a stand-in analyser class that answers scripted rows in the analyser's shapes.
#include "inspection/ImfHelper.h"

#include <gtest/gtest.h>

#include <fstream>

#include "LogCapture.h"
#include "inspection/ImfSummary.h"
#include "inspection/JavaVm.h"
#include "test_support.h"

using namespace sarnel::inspection;

namespace {

// Scripted lines need this tail, because parseMessage refuses a line without the "[Photon
// version:" mark. Its leading blank is trimmed from the message, so "ERROR-e1" plus this tail
// gives "e1".
const std::string kV = " [Photon version: 4.10.0]";

// The stub analyser takes its answers from files in the test's own folder: rows.txt for the
// messages of a package, assets.txt for its asset list and "name.lines" for the messages of a
// single file. A test writes those files, calls the helper and compares the result. The folder is
// new for each test, but the VM, helper and log are shared by the suite. An exact log count
// therefore holds only while no other test causes the same message.
class ImfHelperTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        log = LogCapture::attach();
        vm = new JavaVm({JVM_LIBRARY, {IMF_STUB_JAR}});
        helper = new ImfHelper(*vm);
    }
    std::string base() const { return dir.path().string(); }
    // An existing file is replaced, which lets a test script several answers in turn. The stream
    // is a temporary that closes at the end of the statement, so the text is on disk before the
    // helper looks for it.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(base() + "/" + name) << text;
    }
    static inline JavaVm* vm = nullptr;
    static inline ImfHelper* helper = nullptr;
    static inline Poco::AutoPtr<LogCapture> log;
    vt::TempDir dir;
};

// The level is what stands before the first hyphen, and the message runs from there to the version
// mark with blanks trimmed. So "WARNING-odd - key[Photon version:" gives "odd - key", and the
// second hyphen stays. Only the exact word warning, in any letter case, makes a warning: "WARNING
// " with a blank and "INFO" both count as errors. A line without a hyphen before the mark, or
// without the mark, is refused.
TEST(ImfMessage, LevelsAndForms) {
    struct Case {
        std::string line;
        bool accepted;
        bool isError;
        std::string message;
    } cases[] = {
        {"ERROR- bad duration  [Photon version: 4]", true, true, "bad duration"},
        {"WARNING-odd - key[Photon version:", true, false, "odd - key"},
        {"warning-low[Photon version: x]", true, false, "low"},
        {"Warning-mixed[Photon version: x]", true, false, "mixed"},
        {"WARNING -blank before hyphen[Photon version: x]", true, true, "blank before hyphen"},
        {"INFO-note[Photon version: x]", true, true, "note"},
        {"no hyphen [Photon version: x]", false, false, ""},
        {"[Photon version: x] ERROR-before", false, false, ""},
        {"ERROR-no version", false, false, ""},
    };
    for (const auto& c : cases) {
        bool isError = false;
        std::string message;
        EXPECT_EQ(ImfHelper::parseMessage(c.line, isError, message), c.accepted) << c.line;
        // For a refused line the last two columns of the table are only fillers, so they are not
        // compared.
        if (!c.accepted) continue;
        EXPECT_EQ(isError, c.isError) << c.line;
        EXPECT_EQ(message, c.message) << c.line;
    }
}

TEST_F(ImfHelperTest, AnalyzeFile) {
    ASSERT_TRUE(vm->loaded()) << log->all();
    const std::string missing = base() + "/gone.mxf";
    // A missing file still gives a full result with both keys, and the error repeats the path just
    // as it was passed.
    EXPECT_EQ(helper->analyzeFile(missing),
              (ImfEvents{{false, {}}, {true, {"IMF asset file not found: " + missing}}}));

    write("quiet.xml", "x");
    EXPECT_EQ(helper->analyzeFile(base() + "/quiet.xml"), (ImfEvents{{false, {}}, {true, {}}}));

    write("cpl.xml", "x");
    // Of these four lines the third is dropped, since it has neither hyphen nor version mark, and
    // FATAL is filed as an error. The errors keep the order of the lines, e1 before e2.
    write("cpl.xml.lines",
          "ERROR-e1" + kV + "\nWARNING-w1" + kV + "\nnot a message\nFATAL-e2" + kV + "\n");
    EXPECT_EQ(helper->analyzeFile(base() + "/cpl.xml"),
              (ImfEvents{{false, {"w1"}}, {true, {"e1", "e2"}}}));
}

TEST_F(ImfHelperTest, AnalyzePackageAndReport) {
    // A row is a file name, alone or with a message after a tab. A name alone still makes an entry
    // with empty lists, and so does a name whose message cannot be read, as with PKL.xml. The row
    // for virtual tracks belongs to no file and is filed under the empty key. That makes four
    // entries, and the one error among them makes the result false.
    write("rows.txt", "CPL.xml\tWARNING-w" + kV + "\n" + "Virtual Track Conformance\tERROR-vt" +
                          kV + "\n" + "PKL.xml\tbroken line\n" + "ASSETMAP.xml\n");
    ImfPackageEvents out;
    EXPECT_FALSE(helper->analyzePackage(base(), out));
    // The size is checked before the lookups below, because operator[] would add a missing key
    // without a word.
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(out["CPL.xml"], (ImfEvents{{false, {"w"}}, {true, {}}}));
    EXPECT_EQ(out[""], (ImfEvents{{false, {}}, {true, {"vt"}}}));
    EXPECT_EQ(out["PKL.xml"], (ImfEvents{{false, {}}, {true, {}}}));

    // The report lists the files by name, so ASSETMAP.xml comes first although its row came last.
    // Message lines keep their level and version tail here, while the unreadable PKL.xml line is
    // neither counted nor shown. The virtual track messages get a section of their own at the end.
    const std::string rule(74, '=');
    EXPECT_EQ(
        helper->packageReport(base()),
        rule + "\nAnalyzing IMF package " + base() + "\n" + rule + "\n" +
            "ASSETMAP.xml has 0 errors and 0 warnings\n" + "CPL.xml has 0 errors and 1 warnings\n" +
            "\t\tWARNING-w" + kV + "\n" + "PKL.xml has 0 errors and 0 warnings\n" + "\n\n\n" +
            rule + "\nVirtual Track Conformance\n" + rule + "\n" +
            "Virtual Track Conformance has 1 errors and 0 warnings\n" + "\t\tERROR-vt" + kV + "\n");

    write("rows.txt", "CPL.xml\tWARNING-w" + kV + "\n");
    // Emptied so that entries from the earlier reading cannot be taken for new ones.
    out.clear();
    EXPECT_TRUE(helper->analyzePackage(base(), out));

    // A row of another size ends the reading; an analyser exception gives no result.
    write("rows.txt", "CPL.xml\nA\tB\tC\n");
    out.clear();
    EXPECT_FALSE(helper->analyzePackage(base(), out));
    // The row read before the bad one stays in the map, though the result is false. The report, in
    // contrast, comes back empty as a whole.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(helper->packageReport(base()), "");
    // The bad row has three fields, hence the [3]; analyzePackage and packageReport each read it
    // once, which gives at least two log entries.
    EXPECT_GE(log->count("Invalid size for error information array [3]."), 2u);
    write("rows.txt", "THROW\n");
    EXPECT_FALSE(helper->analyzePackage(base(), out));
    EXPECT_EQ(helper->packageReport(base()), "");
    EXPECT_FALSE(helper->analyzePackage(base() + "/nothing", out));
}

TEST_F(ImfHelperTest, PackageAssets) {
    // No ASSETMAP.xml: a fresh random id each time and no assets.
    const auto none1 = helper->packageAssets(base(), true);
    const auto none2 = helper->packageAssets(base(), true);
    EXPECT_TRUE(none1.assets.empty());
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(none1.packageId.size(), 36u);
    EXPECT_NE(none1.packageId, none2.packageId);

    // The id element has a namespace prefix and is spelled "ID", yet it must be found. The
    // "urn:uuid:" in front is taken off, and the letter case of the id itself is kept.
    write("ASSETMAP.xml",
          "<?xml version=\"1.0\"?><am:AssetMap "
          "xmlns:am=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\">"
          "<am:ID>urn:uuid:0A1B2C3D-0000-4000-8000-00000000000A</am:ID></am:AssetMap>");
    write("VOLINDEX.xml", "<VolumeIndex/>");
    write("video.mxf", "12345");
    write("cpl.xml", "123");
    vt::TempDir outside;
    // The file outside the package really exists, so its absolute path can only be turned down for
    // its place, not for being absent.
    std::ofstream(outside.path() / "x.mxf") << "1";
    // Five rows, of which two survive: video.mxf, and cpl.xml given by an absolute path that lies
    // inside the package. The missing file and both ways of naming x.mxf are dropped without
    // ending the list.
    write("assets.txt", "video.mxf\tid1\tTrackFile\nmissing.mxf\tid2\tTrackFile\n../" +
                            outside.path().filename().string() + "/x.mxf\tid3\tTrackFile\n" +
                            (outside.path() / "x.mxf").string() + "\tid4\tTrackFile\n" + base() +
                            "/cpl.xml\tid5\tCPL\n");
    const auto typed = helper->packageAssets(base(), true);
    EXPECT_EQ(typed.packageId, "0A1B2C3D-0000-4000-8000-00000000000A");
    // The asset map and volume index are put in front although the analyser did not list them,
    // with fixed words as type and id. The last number is the file's length in bytes, for example
    // 14 for "<VolumeIndex/>". A path that was listed as absolute stays absolute.
    EXPECT_EQ(typed.assets,
              (std::vector<ImfAsset>{{"asset", "asset", "ASSETMAP.xml", 165},
                                     {"volumeindex", "volumeindex", "VOLINDEX.xml", 14},
                                     {"TrackFile", "id1", "video.mxf", 5},
                                     {"CPL", "id5", base() + "/cpl.xml", 3}}));
    EXPECT_EQ(log->count("IMF asset with path [missing.mxf] not found."), 1u);
    EXPECT_EQ(log->count("x.mxf] not found."), 2u) << log->all();  // outside the package
    // With false the types are blank for all entries, the two index files included, but the list
    // has the same length.
    const auto plain = helper->packageAssets(base(), false);
    ASSERT_EQ(plain.assets.size(), 4u);
    for (const auto& a : plain.assets) EXPECT_EQ(a.type, "");

    // A row of another size ends the list; an empty list keeps only the asset map.
    write("assets.txt", "video.mxf\tid1\tTrackFile\nA\tB\tC\tD\ncpl.xml\tid5\tCPL\n");
    // The three are the asset map, the volume index and video.mxf. The row with four fields stops
    // the reading, so cpl.xml after it is not reached.
    EXPECT_EQ(helper->packageAssets(base(), true).assets.size(), 3u);
    write("assets.txt", "");
    const auto empty = helper->packageAssets(base(), true);
    // VOLINDEX.xml is still in the folder but is not reported when the analyser lists nothing.
    EXPECT_EQ(empty.assets, (std::vector<ImfAsset>{{"asset", "asset", "ASSETMAP.xml", 165}}));
    EXPECT_EQ(log->count("returned no files."), 1u);

    // A broken or hostile asset map keeps the random id.
    write("assets.txt", "video.mxf\tid1\tTrackFile\n");
    write("ASSETMAP.xml", "<AssetMap><Id>broken");
    EXPECT_EQ(helper->packageAssets(base(), true).packageId.size(), 36u);
    EXPECT_EQ(log->count("Poco exception while reading [ASSETMAP.xml]"), 1u);
    write("secret.txt", "SECRET");
    // The entity points to a file that exists and holds a known word, so if the parser followed
    // it, that word would turn up in the package id.
    write("ASSETMAP.xml", "<?xml version=\"1.0\"?><!DOCTYPE AssetMap [<!ENTITY x SYSTEM \"file://" +
                              base() + "/secret.txt\">]><AssetMap><Id>&x;</Id></AssetMap>");
    EXPECT_EQ(helper->packageAssets(base(), true).packageId.find("SECRET"), std::string::npos);
}

TEST_F(ImfHelperTest, PackageIsFolderWithAssetMap) {
    EXPECT_FALSE(ImfHelper::isImfPackage(base()));
    write("ASSETMAP.xml", "<AssetMap/>");
    EXPECT_TRUE(ImfHelper::isImfPackage(base()));
    // The path must be the folder; the asset map's own path does not count as a package.
    EXPECT_FALSE(ImfHelper::isImfPackage(base() + "/ASSETMAP.xml"));
    EXPECT_FALSE(ImfHelper::isImfPackage(""));
}

}  // namespace

namespace {

TEST_F(ImfHelperTest, PackageSummaryOfTheListedAssets) {
    // Flattens the summary into one line so that a single comparison covers every value. The order
    // is packing lists, compositions, output profile lists, asset map, volume index, the two
    // reference flags and the application. The package is read again at each call, so files
    // rewritten in between take effect.
    auto summaryText = [&] {
        const ImfPackageSummary s = helper->packageSummary(base());
        return std::to_string(s.pkl) + " " + std::to_string(s.cpl) + " " + std::to_string(s.opl) +
               " " + std::to_string(s.assetMap) + " " + std::to_string(s.volIndex) + " " +
               std::to_string(s.pklRefAll) + " " + std::to_string(s.cplRefAll) + " [" +
               s.applicationId + "]";
    };
    write("assets.txt", "v.mxf\tA\tMXF\n");
    write("v.mxf", "1");
    EXPECT_EQ(summaryText(), "0 0 0 0 0 0 0 []");  // no asset map: the analyser is not asked

    const std::string app =
        "<ExtensionProperties><ApplicationIdentification>"
        "http://www.smpte-ra.org/schemas/2067-20/2016"
        "</ApplicationIdentification></ExtensionProperties>";
    // Each character of ids becomes one track file id, so "AB" makes two resources, for A and for
    // B.
    auto composition = [&](const std::string& ids, const std::string& extension) {
        std::string resources;
        for (const char id : ids)
            resources +=
                std::string("<Resource><TrackFileId>urn:uuid:") + id + "</TrackFileId></Resource>";
        return "<CompositionPlaylist>" + extension +
               "<SegmentList><Segment><SequenceList><S><ResourceList>" + resources +
               "</ResourceList></S></SequenceList></Segment></SegmentList></CompositionPlaylist>";
    };
    write("assetmap.xml", "<AssetMap/>");  // index files in any letter case
    write("volindex.XML", "<VolumeIndex/>");
    write("w.wav", "1");
    // The track files are v.mxf with id A and w.wav with id b, while this list names them a and B;
    // the flags must come out as 1 despite the letter case.
    write("pkl.xml",
          "<PackingList><AssetList><Asset><Id>a</Id></Asset><Asset><Id>B</Id></Asset>"
          "</AssetList></PackingList>");
    write("cpl1.xml", composition("AB", app));
    write("cpl2.xml", composition("AB", ""));
    write("opl.xml", "<OutputProfileList/>");
    write("assets.txt",
          "v.mxf\tA\tMXF\nw.wav\tb\tOther\npkl.xml\tP\tPackingList\n"
          "cpl1.xml\tC1\tComposition\ncpl2.xml\tC2\tComposition\n"
          "opl.xml\tO\tOutputProfileList\n");
    // One packing list, two compositions and one output profile list, with all references found.
    // The second composition names no application, which leaves the first one's in place.
    EXPECT_EQ(summaryText(), "1 2 1 1 1 1 1 [Application2]");

    // The first composition still names both track files, but a single one that leaves a track out
    // is enough to clear the flag for the package. pkl.xml is still on disk too; it is not counted
    // because the analyser no longer lists it.
    write("cpl2.xml", composition("A", app));  // one track file left out
    write("assets.txt",
          "v.mxf\tA\tMXF\nw.wav\tb\tOther\ncpl1.xml\tC1\tComposition\n"
          "cpl2.xml\tC2\tComposition\n");
    EXPECT_EQ(summaryText(), "0 2 0 1 1 0 0 [Application2]");  // no packing list: its flag stays 0

    write("pkl.xml", "<PackingList><AssetList>");
    write("assets.txt", "pkl.xml\tP\tPackingList\n");
    // A listed packing list that does not parse makes the summary throw, whereas packageAssets
    // logs a broken asset map and carries on.
    EXPECT_THROW(helper->packageSummary(base()), Poco::Exception);
}

}  // namespace
