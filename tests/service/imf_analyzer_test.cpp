// The installed IMF analyser on hand-written packages around an ffmpeg-made MXF track file.
#include <Poco/Base64Encoder.h>
#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "inspection/ImfHelper.h"
#include "inspection/JavaVm.h"
#include "test_support.h"

using namespace sarnel::inspection;

namespace {

const std::string kTrackId = "3f1c0a52-7d1e-4c55-9b0e-6f2d4e7a9b11";
const std::string kCplId = "9a8b7c6d-1111-4222-8333-944455566677";
const std::string kPklId = "0b0c0d0e-aaaa-4bbb-8ccc-ddddeeeeffff";

std::string sha1Base64(const std::string& data) {
    Poco::SHA1Engine sha;
    sha.update(data);
    const auto digest = sha.digest();
    std::ostringstream out;
    Poco::Base64Encoder enc(out);
    enc.write(reinterpret_cast<const char*>(digest.data()),
              static_cast<std::streamsize>(digest.size()));
    enc.close();
    return out.str();
}

// A one-track package: track file, composition, packing list and asset map.
struct Package {
    vt::TempDir dir;
    std::string track = vt::readFile(vt::makeMedia(
        "imf_track.mxf", "-f lavfi -i testsrc=size=642x362:rate=25:duration=1 -c:v mpeg2video"));
    std::string trackPath = "video.mxf";
    std::string trackSize, trackHash;
    std::string assetMapName = "ASSETMAP.xml";
    std::string cpl;

    std::string base() const { return dir.path().string(); }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }

    void write(const std::string& trackIdInMap = kTrackId) {
        put("video.mxf", track);
        if (trackSize.empty()) trackSize = std::to_string(track.size());
        if (trackHash.empty()) trackHash = sha1Base64(track);
        if (cpl.empty())
            cpl =
                "<?xml version=\"1.0\"?><CompositionPlaylist "
                "xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\">"
                "<Id>urn:uuid:" +
                kCplId +
                "</Id><EditRate>25 1</EditRate><SegmentList><Segment><SequenceList>"
                "<MainImageSequence><TrackId>urn:uuid:11111111-2222-4333-8444-555555555555</"
                "TrackId><ResourceList>"
                "<Resource><EditRate>25 1</EditRate><IntrinsicDuration>25</IntrinsicDuration>"
                "<TrackFileId>urn:uuid:" +
                kTrackId +
                "</TrackFileId></Resource></ResourceList></MainImageSequence>"
                "</SequenceList></Segment></SegmentList></CompositionPlaylist>";
        put("CPL.xml", cpl);
        put("PKL.xml",
            "<?xml version=\"1.0\"?><PackingList "
            "xmlns=\"http://www.smpte-ra.org/schemas/2067-2/2016/PKL\">"
            "<Id>urn:uuid:" +
                kPklId +
                "</Id><AssetList>"
                "<Asset><Id>urn:uuid:" +
                kTrackId + "</Id><Hash>" + trackHash + "</Hash><Size>" + trackSize +
                "</Size></Asset><Asset><Id>urn:uuid:" + kCplId + "</Id><Hash>" + sha1Base64(cpl) +
                "</Hash><Size>" + std::to_string(cpl.size()) +
                "</Size></Asset></AssetList></PackingList>");
        auto asset = [](const std::string& id, const std::string& path, bool pkl) {
            return "<Asset><Id>urn:uuid:" + id + "</Id>" +
                   (pkl ? "<PackingList>true</PackingList>" : "") + "<ChunkList><Chunk><Path>" +
                   path + "</Path></Chunk></ChunkList></Asset>";
        };
        put(assetMapName,
            "<?xml version=\"1.0\"?><AssetMap "
            "xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\">"
            "<Id>urn:uuid:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee</Id><AssetList>" +
                asset(kPklId, "PKL.xml", true) + asset(kCplId, "CPL.xml", false) +
                asset(trackIdInMap, trackPath, false) + "</AssetList></AssetMap>");
    }
};

class ImfAnalyzerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        log = LogCapture::attach();
        vm = new JavaVm({JVM_LIBRARY, {IMF_ANALYZER_JAR}});
        helper = new ImfHelper(*vm);
    }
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
    EXPECT_EQ(assets.assets[1], (ImfAsset{"PKL", kPklId, "PKL.xml", assets.assets[1].size}));
    EXPECT_EQ(assets.assets[2].type, "CPL");
    EXPECT_EQ(assets.assets[3],
              (ImfAsset{"MXF", kTrackId, "video.mxf", static_cast<int64_t>(p.track.size())}));

    const auto file = helper->analyzeFile(p.base() + "/video.mxf");
    EXPECT_EQ(file, (ImfEvents{{false, {}}, {true, {}}}));
    EXPECT_EQ(helper->analyzeFile(p.base() + "/PKL.xml").at(true).size(), 0u);
}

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
             p.write();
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
    broken.put("PKL.xml", "<PackingList><AssetList>");
    ImfPackageEvents events;
    EXPECT_FALSE(helper->analyzePackage(broken.base(), events));
    EXPECT_NE(errorsOf(events).find("PKL.xml: Failed to parse"), std::string::npos)
        << errorsOf(events);
    broken.put("video.mxf", "not an mxf file at all");
    EXPECT_EQ(helper->analyzeFile(broken.base() + "/video.mxf").at(true).size(), 1u);
}

TEST_F(ImfAnalyzerTest, IdsIgnoreCaseAndAssetMapNameCase) {
    Package p;
    p.assetMapName = "assetmap.XML";
    std::string upper = kTrackId;
    for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
    p.write(upper);
    ImfPackageEvents events;
    EXPECT_TRUE(helper->analyzePackage(p.base(), events)) << errorsOf(events);
    EXPECT_EQ(events.count("assetmap.XML"), 1u);
}

}  // namespace
