// The installed IMF analyser on hand-written packages around an ffmpeg-made MXF track file.
#include <gtest/gtest.h>

#include "ImfPackage.h"
#include "LogCapture.h"
#include "inspection/ImfHelper.h"
#include "inspection/JavaVm.h"
#include "test_support.h"

using namespace sarnel::inspection;
using namespace imft;

namespace {

// One Java VM with the analyser jar and one helper on top of it serve every test here, built once
// in SetUpTestSuite. Each test writes its own Package to disk, hands base() to the helper and
// reads the events map that comes back. That map is keyed by file name, and each entry holds its
// warnings under false and its errors under true. The log is attached before the VM starts, so
// that a failed start can be shown by the first assertion.
class ImfAnalyzerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        log = LogCapture::attach();
        vm = new JavaVm({JVM_LIBRARY, {IMF_ANALYZER_JAR}});
        helper = new ImfHelper(*vm);
    }
    // Puts each error on its own line as "key: message", which lets a test search for a file name
    // and its message together. Warnings are left out, so a package with warnings alone gives an
    // empty text. at(true) throws when an entry has no error list, so this relies on entries
    // carrying one even when it is empty.
    static std::string errorsOf(const ImfPackageEvents& events) {
        std::string all;
        for (const auto& [key, e] : events)
            for (const auto& m : e.at(true)) all += key + ": " + m + "\n";
        return all;
    }
    static inline JavaVm* vm = nullptr;
    static inline ImfHelper* helper = nullptr;
    static inline Poco::AutoPtr<LogCapture> log;
};

TEST_F(ImfAnalyzerTest, CleanPackage) {
    // Nothing below can work without the VM, so the test stops here and prints the log.
    ASSERT_TRUE(vm->loaded()) << log->all();
    Package p;
    p.write();
    ImfPackageEvents events;
    EXPECT_TRUE(helper->analyzePackage(p.base(), events)) << errorsOf(events);
    for (const char* key : {"ASSETMAP.xml", "PKL.xml", "CPL.xml", "video.mxf"})
        EXPECT_EQ(events.count(key), 1u) << key;

    const auto assets = helper->packageAssets(p.base(), true);
    EXPECT_EQ(assets.packageId, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    ASSERT_EQ(assets.assets.size(), 4u);
    // The expected size is taken from the result itself, so this line checks type, id and path but
    // not the length of PKL.xml.
    EXPECT_EQ(assets.assets[1],
              (ImfAsset{"PackingList", kPklId, "PKL.xml", assets.assets[1].size}));
    EXPECT_EQ(assets.assets[2].type, "Composition");
    EXPECT_EQ(assets.assets[3],
              (ImfAsset{"MXF", kTrackId, "video.mxf", static_cast<int64_t>(p.track.size())}));

    const auto file = helper->analyzeFile(p.base() + "/video.mxf");
    // A file without messages still has both keys, each with an empty list; an empty map would not
    // be equal.
    EXPECT_EQ(file, (ImfEvents{{false, {}}, {true, {}}}));
    EXPECT_EQ(helper->analyzeFile(p.base() + "/PKL.xml").at(true).size(), 0u);
}

// Each case spoils one thing in a package that is otherwise sound, then looks for part of one
// error text. The changes run before write(), so they reach the disk in the loop. The lambdas
// capture nothing, which lets them convert to the plain function pointer in Case.
TEST_F(ImfAnalyzerTest, FaultyPackages) {
    struct Case {
        const char* name;
        void (*change)(Package&);
        const char* error;  // expected in the package's errors
    } cases[] = {
        {"hash mismatch", [](Package& p) { p.trackHash = "AAAAAAAAAAAAAAAAAAAAAAAAAAA="; },
         "Hash of video.mxf"},
        {"size mismatch", [](Package& p) { p.trackSize = "12"; }, "Size of video.mxf"},
        {"missing file", [](Package& p) { p.trackPath = "gone.mxf"; },
         "IMF asset file not found: gone.mxf"},
        {"outside path", [](Package& p) { p.trackPath = "../video.mxf"; },
         "IMF asset file not found: ../video.mxf"},
        {"absolute path", [](Package& p) { p.trackPath = "/etc/hostname"; },
         "IMF asset file not found: /etc/hostname"},
        {"two tracks of different length",
         [](Package& p) {
             // The composition text is edited in place, so it is written out first to have p.cpl
             // filled; the write() in the loop then stores the edited text. insert() throws if the
             // closing tag is not found.
             p.write();
             // 24000 units at an edit rate of 48000 per second last half a second. TwoSegments
             // adds the same sequence with 48000 units, one second, and there it passes, so the
             // length alone causes the error here.
             std::string seq =
                 "<AudioSequence><TrackId>urn:uuid:99999999-2222-4333-8444-555555555555</TrackId>"
                 "<ResourceList><Resource><EditRate>48000 "
                 "1</EditRate><IntrinsicDuration>24000</IntrinsicDuration>"
                 "<TrackFileId>urn:uuid:" +
                 kTrackId + "</TrackFileId></Resource></ResourceList></AudioSequence>";
             p.cpl.insert(p.cpl.find("</SequenceList>"), seq);
         },
         "Virtual track"},
    };
    for (const auto& c : cases) {
        Package p;
        c.change(p);
        p.write();
        ImfPackageEvents events;
        EXPECT_FALSE(helper->analyzePackage(p.base(), events)) << c.name;
        EXPECT_NE(errorsOf(events).find(c.error), std::string::npos) << c.name << "\n"
                                                                     << errorsOf(events);
    }

    Package broken;
    broken.write();
    // put() comes after write(), so the cut-off text replaces the good packing list.
    broken.put("PKL.xml", "<PackingList><AssetList>");
    ImfPackageEvents events;
    EXPECT_FALSE(helper->analyzePackage(broken.base(), events));
    EXPECT_NE(errorsOf(events).find("PKL.xml: Failed to parse"), std::string::npos)
        << errorsOf(events);
    broken.put("video.mxf", "not an mxf file at all");
    EXPECT_EQ(helper->analyzeFile(broken.base() + "/video.mxf").at(true).size(), 1u);
}

TEST_F(ImfAnalyzerTest, TwoSegments) {
    // Each segment's tracks last as long as each other: clean; sound in one segment only: not.
    const std::string sound =
        "<AudioSequence><TrackId>urn:uuid:99999999-2222-4333-8444-555555555555</TrackId>"
        "<ResourceList><Resource><EditRate>48000 1</EditRate><IntrinsicDuration>48000"
        "</IntrinsicDuration><TrackFileId>urn:uuid:" +
        kTrackId + "</TrackFileId></Resource></ResourceList></AudioSequence>";
    for (bool soundInBoth : {true, false}) {
        Package p;
        p.write();
        // a and b enclose one whole Segment element; the 10 is the length of "</Segment>", which
        // has to be copied along with the rest.
        const size_t a = p.cpl.find("<Segment>"), b = p.cpl.find("</Segment>") + 10;
        std::string first = p.cpl.substr(a, b - a), second = first;
        // The sound goes into the first copy in both rounds and into the second only when
        // soundInBoth is set. In the other round the sound track lasts one segment while the
        // picture lasts two, and the package must fail.
        first.insert(first.find("</SequenceList>"), sound);
        if (soundInBoth) second.insert(second.find("</SequenceList>"), sound);
        p.cpl.replace(a, b - a, first + second);
        p.write();
        ImfPackageEvents events;
        EXPECT_EQ(helper->analyzePackage(p.base(), events), soundInBoth) << errorsOf(events);
    }
}

TEST_F(ImfAnalyzerTest, IdsIgnoreCaseAndAssetMapNameCase) {
    Package p;
    p.assetMapName = "assetmap.XML";
    // Only the letters of the id change, as toupper leaves digits and hyphens alone. The package
    // must stay free of errors although its track id is now given in the other letter case.
    std::string upper = kTrackId;
    for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
    p.write(upper);
    ImfPackageEvents events;
    EXPECT_TRUE(helper->analyzePackage(p.base(), events)) << errorsOf(events);
    // The event key is the file's name as it stands on disk, not a fixed "ASSETMAP.xml".
    EXPECT_EQ(events.count("assetmap.XML"), 1u);
}

}  // namespace
