// The package summary's readers of packing lists and compositions, on small hand-written
// documents.
#include "inspection/ImfSummary.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

using namespace sarnel::inspection;

namespace {

// Both ids contain letters, so an upper-case copy really differs from the original.
const std::string kA = "3f1c0a52-7d1e-4c55-9b0e-6f2d4e7a9b11";
const std::string kB = "7a2b0c11-0000-4000-8000-0000000000bb";
const std::string kApp2 = "http://www.smpte-ra.org/schemas/2067-20/2016";
const std::string kApp2Ex = "http://www.smpte-ra.org/schemas/2067-21/2014";
const std::string kTsp = "http://www.digitalproductionpartnership.co.uk/schema/imf/TSP2121-1/2018";

// Makes one MXF asset for each id given, repeated ids included; some cases depend on the repeats
// being kept.
std::vector<ImfAsset> tracks(std::initializer_list<std::string> ids) {
    std::vector<ImfAsset> out;
    for (const auto& id : ids) out.push_back({"MXF", id, id + ".mxf", 1});
    return out;
}

std::string pkl(const std::string& assets) {
    return "<?xml version=\"1.0\"?><PackingList "
           "xmlns=\"http://www.smpte-ra.org/schemas/2067-2/2016/PKL\"><AssetList>" +
           assets + "</AssetList></PackingList>";
}
// The element name can be changed so that a case can spell "Asset" in another letter case.
std::string pklAsset(const std::string& id, const std::string& name = "Asset") {
    return "<" + name + "><Id>" + id + "</Id><Size>1</Size></" + name + ">";
}
std::string resource(const std::string& id) {
    return "<Resource><TrackFileId>" + id + "</TrackFileId></Resource>";
}
std::string segment(const std::string& resources) {
    return "<Segment><SequenceList><MainImageSequence><ResourceList>" + resources +
           "</ResourceList></MainImageSequence></SequenceList></Segment>";
}
// With an empty extension the ExtensionProperties element is missing altogether, not merely empty.
std::string cpl(const std::string& segments, const std::string& extension = "") {
    return "<?xml version=\"1.0\"?><CompositionPlaylist "
           "xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\">" +
           (extension.empty() ? ""
                              : "<ExtensionProperties>" + extension + "</ExtensionProperties>") +
           "<SegmentList>" + segments + "</SegmentList></CompositionPlaylist>";
}
std::string app(const std::string& uri) {
    return "<ApplicationIdentification>" + uri + "</ApplicationIdentification>";
}

// Each document goes to a real file in a folder of the test's own, because the readers under test
// take paths.
class ImfSummaryTest : public ::testing::Test {
  protected:
    std::string write(const std::string& text) {
        // The counter gives each call a new name, doc1.xml, doc2.xml and so on, so documents of
        // one test do not overwrite each other.
        const std::string path = (dir.path() / ("doc" + std::to_string(++count) + ".xml")).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    vt::TempDir dir;
    int count = 0;
};

// The answer is true when the list's distinct ids cover the track files, with "urn:uuid:" and
// letter case ignored. The count matters as well: one listed id against the same track id twice is
// 1 against 2, and so false. With no track files an empty AssetList is enough, but a document
// without any AssetList is false. The root's name is matched as written, so "p:PackingList" is not
// found.
TEST_F(ImfSummaryTest, PackingListReferences) {
    struct Case {
        const char* name;
        std::string doc;
        std::vector<ImfAsset> tracks;
        bool all;
    } cases[] = {
        {"both, with and without urn:uuid:", pkl(pklAsset("urn:uuid:" + kA) + pklAsset(kB)),
         tracks({kA, kB}), true},
        {"upper-case ids", pkl(pklAsset("urn:uuid:" + Poco::toUpper(kA))), tracks({kA}), true},
        {"\"asset\" in any case", pkl(pklAsset(kA, "ASSET")), tracks({kA}), true},
        {"one track file left out", pkl(pklAsset(kA)), tracks({kA, kB}), false},
        {"fewer distinct ids than repeated track ids", pkl(pklAsset(kA)), tracks({kA, kA}), false},
        {"no track files", pkl(""), {}, true},
        {"an asset without Id", pkl("<Asset><Size>1</Size></Asset>" + pklAsset(kA)), tracks({kA}),
         true},
        {"a prefixed root does not match",
         "<p:PackingList xmlns:p=\"urn:x\"><p:AssetList>" + pklAsset(kA) +
             "</p:AssetList></p:PackingList>",
         tracks({kA}), false},
        {"no AssetList", "<PackingList/>", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pklReferencesAll(write(c.doc), c.tracks), c.all) << c.name;
    // A file that is not there gives false, while one that is there but cut off throws; callers
    // have to be ready for both.
    EXPECT_FALSE(pklReferencesAll((dir.path() / "missing.xml").string(), {}));
    EXPECT_THROW(pklReferencesAll(write("<PackingList><AssetList>"), {}), Poco::Exception);
}

// Segments without a SequenceList are skipped, and the first one that has it decides the answer.
// Tracks A and B spread over two segments therefore give false, since B is never reached. Within
// that segment the ids of all sequences are gathered together, so A under the picture and B under
// the sound give true.
TEST_F(ImfSummaryTest, CompositionReferencesOnlyItsFirstSegmentWithSequences) {
    struct Case {
        const char* name;
        std::string doc;
        bool all;
    } cases[] = {
        {"one segment", cpl(segment(resource("urn:uuid:" + kA) + resource(kB))), true},
        {"one left out", cpl(segment(resource(kA))), false},
        {"spread over two segments", cpl(segment(resource(kA)) + segment(resource(kB))), false},
        {"first segment without sequences",
         cpl("<Segment><Id>x</Id></Segment>" + segment(resource(kA) + resource(kB))), true},
        {"several sequences",
         cpl("<Segment><SequenceList><MainImageSequence><ResourceList>" + resource(kA) +
             "</ResourceList></MainImageSequence><MainAudioSequence><ResourceList>" + resource(kB) +
             "</ResourceList></MainAudioSequence></SequenceList></Segment>"),
         true},
        {"no segments", cpl(""), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cplReferencesAll(write(c.doc), tracks({kA, kB})), c.all) << c.name;
    // The opened Resource is never closed, so the closing tags no longer match and the parser
    // throws, even with no track files to look for.
    EXPECT_THROW(cplReferencesAll(write(cpl(segment("<Resource>"))), {}), Poco::Exception);
}

// A known address is turned into a short name, and editions of the same application share one:
// 2013 and 2016 both give "Application2". Two different names give "MIXED", and this is final, so
// a later composition with the first name does not bring it back. An unknown address, or none,
// leaves what was found before.
TEST_F(ImfSummaryTest, ApplicationOfCompositions) {
    struct Case {
        const char* name;
        std::vector<std::string> extensions;  // one composition each, read in turn
        std::string id;
    } cases[] = {
        {"none", {""}, ""},
        // Names are matched as written: a prefixed element is another name.
        {"prefixed",
         {"<a:ApplicationIdentification xmlns:a=\"urn:x\">" + kApp2 +
          "</a:ApplicationIdentification>"},
         ""},
        {"Application 2", {app(kApp2)}, "Application2"},
        {"after another element, blanks around",
         {"<Other/>" + app("\n  " + kApp2Ex + " ")},
         "Application2Ex"},
        {"TSP 2121", {app(kTsp)}, "TSP-2121-1-2018"},
        {"2013 and 2016 editions agree",
         {app("http://www.smpte-ra.org/schemas/2067-20/2013"), app(kApp2)},
         "Application2"},
        {"two applications", {app(kApp2), app(kTsp)}, "MIXED"},
        {"mixed stays mixed", {app(kApp2), app(kTsp), app(kApp2)}, "MIXED"},
        {"an unknown one keeps the known",
         {app(kApp2), app("http://example.com/app")},
         "Application2"},
        {"a composition without one keeps it", {app(kApp2), ""}, "Application2"},
    };
    for (const auto& c : cases) {
        // One summary passes through all compositions of a case, as the result depends on what the
        // earlier ones left in it.
        ImfPackageSummary summary;
        for (const auto& extension : c.extensions)
            readApplicationId(write(cpl(segment(""), extension)), summary);
        EXPECT_EQ(summary.applicationId, c.id) << c.name;
    }
    ImfPackageSummary mixed;
    mixed.applicationId = "MIXED";
    // The document is cut off and would not parse, so coming back without an exception shows that
    // the file was left alone.
    readApplicationId(write("<CompositionPlaylist>"), mixed);  // not read once mixed
    EXPECT_EQ(mixed.applicationId, "MIXED");
}

// The choice goes by the asset's type, not by its file name: notes.xml stays in because its type
// is "Other", while the other .xml entries have index or playlist types. The remaining assets keep
// their order, m before x.
TEST(ImfTrackFiles, EveryAssetButIndexAndPlaylists) {
    const std::vector<ImfAsset> assets = {{"asset", "asset", "ASSETMAP.xml", 1},
                                          {"volumeindex", "volumeindex", "VOLINDEX.xml", 1},
                                          {"PackingList", "p", "PKL.xml", 1},
                                          {"Composition", "c", "CPL.xml", 1},
                                          {"OutputProfileList", "o", "OPL.xml", 1},
                                          {"MXF", "m", "v.mxf", 1},
                                          {"Other", "x", "notes.xml", 1}};
    const auto t = imfTrackFiles(assets);
    // Checked with ASSERT, since the lines below index into the list.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].id, "m");
    EXPECT_EQ(t[1].id, "x");
}

}  // namespace
