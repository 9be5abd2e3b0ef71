// GetImfEvents and GetImfReport through the real service, its VM found below the installation
// root as photon/jre.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

#include "ImfPackage.h"
#include "ServiceProcess.h"

using namespace imft;
namespace fs = std::filesystem;

namespace {

// One real service process answers all of these tests over HTTP. Each test writes a package, posts
// a JSON action to /vapi and checks the reply, either parsed through json() or as raw text where
// the exact form matters. The installation is built and configured once, before the service
// starts, and is shared. Tests that read the log therefore see what earlier requests wrote as
// well.
class ImfHttpTest : public ::testing::Test {
  protected:
    // The Java runtime, the analyser jar and the file roots are in place before the process is
    // created. waitListening() then holds the tests back until requests can be answered.
    static void SetUpTestSuite() {
        inst = new st::Installation;
        fs::create_directories(inst->root() / "photon");
        fs::create_directory_symlink(JDK_HOME, inst->root() / "photon" / "jre");
        fs::copy_file(IMF_ANALYZER_JAR, inst->bin() / "ImfAnalyzer.jar");
        // Every package of these tests lies in the work folder.
        inst->setRegistry("FileRoots", vt::workDir().string());
        service = new st::ServiceProcess(*inst);
        ASSERT_TRUE(service->waitListening());
    }
    // The service goes first, as it runs from the installation that is deleted last. An exit code
    // other than 0 after SIGTERM fails the suite and prints the output.
    static void TearDownTestSuite() {
        EXPECT_EQ(service->stop(SIGTERM), 0) << service->output();  // orderly, with the VM up
        delete service;
        delete inst;
    }
    // An empty file name leaves the "filename" field out altogether instead of sending an empty
    // one. The body goes through the JSON writer, so a path with backslashes is escaped correctly.
    static st::Reply call(const std::string& action, const std::string& file) {
        Poco::JSON::Object body;
        body.set("action", action);
        body.set("id", "imf");
        if (!file.empty()) body.set("filename", file);
        std::ostringstream text;
        body.stringify(text);
        return st::httpRequest(inst->httpPort(), "POST", "/vapi", text.str());
    }
    // GetFileInfo2 with the IMF documents: the reply's raw body.
    static std::string fileInfo(const std::string& file) {
        // The path is pasted into the JSON as it is, so callers must pass one without quotes or
        // backslashes.
        const auto reply = st::httpRequest(
            inst->httpPort(), "POST", "/vapi",
            R"({"action":"GetFileInfo2","id":"imf","full_info":true,"from_imf":true,"filename":")" +
                file + "\"}");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.body;
    }
    // The IMF documents of a GetFileInfo2 body ("type" starting with "IMF"), in their order.
    static std::vector<std::string> imfTypes(const std::string& body) {
        std::vector<std::string> types;
        auto all = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Array::Ptr>();
        for (size_t i = 0; i < all->size(); ++i) {
            // Documents without a "type" give an empty text here and are passed over, like those
            // whose type does not begin with "IMF".
            const auto type =
                all->getObject(static_cast<unsigned>(i))->optValue<std::string>("type", "");
            if (type.rfind("IMF", 0) == 0) types.push_back(type);
        }
        return types;
    }
    // The "IMF Extra" document exactly as written.
    static std::string extra(const std::string& body) {
        // The document holds no nested object, so the first closing brace ends it. Cutting it from
        // the raw body lets a test compare key order and number format too, which parsing would
        // lose. Without such a document the result is empty.
        const size_t at = body.find(R"({"type":"IMF Extra")");
        return at == std::string::npos ? "" : body.substr(at, body.find('}', at) + 1 - at);
    }
    // A status other than 200 is recorded as a failure with its body, but parsing goes on, and a
    // body that is not a JSON object then throws.
    static Poco::JSON::Object::Ptr json(const st::Reply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        return Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    }
    static inline st::Installation* inst = nullptr;
    static inline st::ServiceProcess* service = nullptr;
};

TEST_F(ImfHttpTest, EventsOfFilesAndPackages) {
    // A request without a file name is answered with an empty body, not with an error document.
    EXPECT_EQ(call("GetImfEvents", "").body, "");

    Package p;
    p.write();
    const std::string missing = p.base() + "/gone.mxf";
    auto gone = json(call("GetImfEvents", missing));
    EXPECT_EQ(gone->getValue<std::string>("type"), "IMF");
    EXPECT_EQ(gone->getArray("errors")->getElement<std::string>(0),
              "IMF asset file not found: " + missing);
    // An empty list is left out of the reply, not sent as an empty array.
    EXPECT_FALSE(gone->has("warnings"));
    // a FIFO is never read: the analyser would wait on it for ever
    const std::string fifo = p.base() + "/pipe.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << errno;
    auto pipe = json(call("GetImfEvents", fifo));
    EXPECT_EQ(pipe->getArray("errors")->getElement<std::string>(0),
              "IMF asset file not found: " + fifo);

    auto file = json(call("GetImfEvents", p.base() + "/video.mxf"));
    EXPECT_EQ(file->getValue<std::string>("type"), "IMF");
    // The one field is "type": a file without messages has neither "errors" nor "warnings".
    EXPECT_EQ(file->size(), 1u);

    auto clean = json(call("GetImfEvents", p.base()));
    EXPECT_EQ(clean->getValue<std::string>("type"), "IMF Package");
    EXPECT_TRUE(clean->getValue<bool>("result"));
    EXPECT_GE(clean->getArray("events")->size(), 4u);

    // The same folder is written again with a wrong hash, so the second request must read the
    // package afresh and not repeat the first answer.
    p.trackHash = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    p.write();
    auto bad = json(call("GetImfEvents", p.base()));
    EXPECT_FALSE(bad->getValue<bool>("result"));
    bool hashError = false;
    auto events = bad->getArray("events");
    // The hash error may belong to any of the events, so all are looked at. Only the first error
    // of each is compared, and it has to begin with the expected text.
    for (size_t i = 0; i < events->size(); ++i) {
        auto e = events->getObject(static_cast<unsigned>(i));
        if (e->has("errors"))
            hashError |=
                e->getArray("errors")->getElement<std::string>(0).find("Hash of video.mxf") == 0;
    }
    EXPECT_TRUE(hashError) << call("GetImfEvents", p.base()).body;
}

TEST_F(ImfHttpTest, Report) {
    Package p;
    p.write();
    // The report is for packages only; a single file gives an empty body.
    EXPECT_EQ(call("GetImfReport", p.base() + "/video.mxf").body, "");
    const auto report = json(call("GetImfReport", p.base()))->getValue<std::string>("report");
    EXPECT_NE(report.find("Analyzing IMF package " + p.base() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("video.mxf has 0 errors and 0 warnings"), std::string::npos) << report;
    EXPECT_NE(report.find("\nVirtual Track Conformance\n"), std::string::npos);
}

TEST_F(ImfHttpTest, PathsOutsideTheFileRootsAreRefused) {
    Package p;
    p.write();
    vt::TempDir links;
    // The link lies in a folder of the test's own but leads to /etc, so comparing the start of the
    // path text would not be enough to refuse it.
    fs::create_directory_symlink("/etc", links.path() / "etc");
    // Five ways to the same place: the folder and a file in it named directly, a path that climbs
    // out with "..", and the folder and the file reached through the link.
    for (const std::string& path :
         {std::string("/etc"), std::string("/etc/hostname"),
          (vt::workDir() / ".." / "etc").string(), (links.path() / "etc").string(),
          (links.path() / "etc" / "hostname").string()}) {
        for (const char* action : {"GetImfEvents", "GetImfReport"}) {
            const auto reply = call(action, path);
            // The refusal is a JSON reply that carries the system's number for EACCES as its
            // error_code.
            EXPECT_NE(reply.body.find("\"error_code\":" + std::to_string(EACCES)),
                      std::string::npos)
                << action << " " << path << ": " << reply.body;
        }
    }
    // Inside the roots, also written the Windows way, the package is served.
    std::string windows = p.base();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    EXPECT_EQ(json(call("GetImfEvents", windows))->getValue<std::string>("type"), "IMF Package");
}

// The Note element stands before the application on purpose of the check: the reader must go past
// the first child of ExtensionProperties to find it.
std::string composition(const std::string& id, const std::string& segments,
                        const std::string& application) {
    return "<?xml version=\"1.0\"?><CompositionPlaylist "
           "xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\"><Id>urn:uuid:" +
           id +
           "</Id><EditRate>25 1</EditRate><ExtensionProperties><Note/>"
           "<ApplicationIdentification>" +
           application + "</ApplicationIdentification></ExtensionProperties><SegmentList>" +
           segments + "</SegmentList></CompositionPlaylist>";
}

// An empty id gives a segment that has a sequence but no resources. Otherwise there is one
// resource of 25 units at 25 per second, which lasts one second.
std::string segment(const std::string& trackIds) {
    std::string resources;
    if (!trackIds.empty())
        resources =
            "<Resource><EditRate>25 1</EditRate><IntrinsicDuration>25</IntrinsicDuration>"
            "<TrackFileId>urn:uuid:" +
            trackIds + "</TrackFileId></Resource>";
    return "<Segment><SequenceList><MainImageSequence><TrackId>urn:uuid:"
           "11111111-2222-4333-8444-555555555555</TrackId><ResourceList>" +
           resources + "</ResourceList></MainImageSequence></SequenceList></Segment>";
}

TEST_F(ImfHttpTest, FileInfoOfAnAssetMapAddsThePackageSummary) {
    vt::TempDir made;
    const std::string folder = (made.path() / "package").string();
    // This package comes from the script instead of the Package class, and a non-zero exit stops
    // the test with the script's output.
    const auto script = vt::run(std::string(MAKE_IMF_PACKAGE) + " " + vt::shellQuote(folder));
    ASSERT_EQ(script.exit_code, 0) << script.output;
    const std::string clean = fileInfo(folder + "/ASSETMAP.xml");
    // The order is part of the check: first the package's events, then the summary, then the
    // events of the asset map file itself. For the other files of the package, below, only that
    // last document is sent.
    EXPECT_EQ(imfTypes(clean), (std::vector<std::string>{"IMF Package", "IMF Extra", "IMF"}));
    EXPECT_EQ(extra(clean),
              R"({"type":"IMF Extra","PKL":1,"CPL":1,"OPL":0,"ASSETMAP":1,"VOLINDEX":0,)"
              R"("PKL_Ref_All":1,"CPL_Ref_All":1,"ApplicationId":""})");
    EXPECT_EQ(imfTypes(fileInfo(folder + "/video.mxf")), std::vector<std::string>{"IMF"});
    EXPECT_EQ(imfTypes(fileInfo(folder + "/CPL.xml")), std::vector<std::string>{"IMF"});

    const std::string app2 = "http://www.smpte-ra.org/schemas/2067-20/2016";
    const std::string tsp =
        "http://www.digitalproductionpartnership.co.uk/schema/imf/TSP2121-1/2018";
    // In the first case the opening segment has a sequence without the track. Only the first
    // segment with sequences counts, so CPL_Ref_All is 0 although the second segment names the
    // track. In the second case the second composition spells the track id in upper case and is
    // still matched, so the flag is 1, and its different application turns ApplicationId into
    // "MIXED".
    struct Case {
        const char* name;
        std::string cpl, cpl2;
        std::string assetMapName;
        std::string extra;
    } cases[] = {
        {"the track only in the second segment",
         composition(kCplId, segment("") + segment(kTrackId), app2), "", "ASSETMAP.xml",
         R"({"type":"IMF Extra","PKL":1,"CPL":1,"OPL":0,"ASSETMAP":1,"VOLINDEX":0,)"
         R"("PKL_Ref_All":1,"CPL_Ref_All":0,"ApplicationId":"Application2"})"},
        {"two applications, asset map named in lower case",
         composition(kCplId, segment(kTrackId), app2),
         composition(kCpl2Id, segment(Poco::toUpper(kTrackId)), tsp), "assetmap.XML",
         R"({"type":"IMF Extra","PKL":1,"CPL":2,"OPL":0,"ASSETMAP":1,"VOLINDEX":0,)"
         R"("PKL_Ref_All":1,"CPL_Ref_All":1,"ApplicationId":"MIXED"})"},
    };
    for (const auto& c : cases) {
        Package p;
        p.cpl = c.cpl;
        p.cpl2 = c.cpl2;
        p.assetMapName = c.assetMapName;
        p.write();
        // The request names the asset map as it is spelled on disk, so the lower-case name must be
        // recognised as an asset map too.
        const std::string body = fileInfo(p.base() + "/" + c.assetMapName);
        EXPECT_EQ(imfTypes(body), (std::vector<std::string>{"IMF Package", "IMF Extra", "IMF"}))
            << c.name << body;
        EXPECT_EQ(extra(body), c.extra) << c.name;
    }

    // A packing list that does not parse ends the IMF documents after the package's events.
    Package broken;
    broken.write();
    broken.put("PKL.xml", "<PackingList><AssetList><Asset>");
    const std::string body = fileInfo(broken.base() + "/ASSETMAP.xml");
    EXPECT_EQ(imfTypes(body), std::vector<std::string>{"IMF Package"}) << body;
    EXPECT_NE(inst->log().find("Poco exception"), std::string::npos);
}

// This installation has no photon/jre and no analyser jar, and the service must still start,
// answer each request and stop in order. Four requests are sent in all, yet the failure to load
// the VM must be logged just once.
TEST(ImfHttpNoVm, ServiceAnswersWithoutJavaRuntime) {
    st::Installation bare;
    st::ServiceProcess service(bare);
    ASSERT_TRUE(service.waitListening());
    Package p;
    p.write();
    for (int i = 0; i < 2; ++i) {
        auto events = st::httpRequest(
            bare.httpPort(), "POST", "/vapi",
            R"({"action":"GetImfEvents","id":"imf","filename":")" + p.base() + "\"}");
        EXPECT_EQ(events.status, 200);
        // Without a VM the events request gives an empty body, not a list of errors.
        EXPECT_EQ(events.body, "");
    }
    // Without the analyser only the summary's own counts remain.
    const auto info = st::httpRequest(
        bare.httpPort(), "POST", "/vapi",
        R"({"action":"GetFileInfo2","id":"imf","full_info":true,"from_imf":true,"filename":")" +
            p.base() + "/ASSETMAP.xml\"}");
    // The folder does hold a packing list and a composition, but both are counted from the
    // analyser's list and so stay 0. The asset map is found without it and counts as 1.
    EXPECT_NE(info.body.find(R"({"type":"IMF Extra","PKL":0,"CPL":0,"OPL":0,"ASSETMAP":1,)"
                             R"("VOLINDEX":0,"PKL_Ref_All":0,"CPL_Ref_All":0,"ApplicationId":""})"),
              std::string::npos)
        << info.body;
    auto report =
        st::httpRequest(bare.httpPort(), "POST", "/vapi",
                        R"({"action":"GetImfReport","id":"imf","filename":")" + p.base() + "\"}");
    // The report action still sends its document, with an empty text inside, unlike the events
    // request above.
    EXPECT_EQ(report.body, R"({"report":""})");
    // The service is stopped before its log is read, so the count covers its whole run.
    EXPECT_EQ(service.stop(SIGTERM), 0);
    const std::string log = bare.log();
    size_t count = 0;
    // Each search starts one character past the previous hit, so the same message is not counted
    // twice.
    for (size_t at = 0;
         (at = log.find("Failed to load the DLL [libjvm.so]", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 1u) << log;
}

}  // namespace
