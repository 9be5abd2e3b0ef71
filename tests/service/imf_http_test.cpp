// GetImfEvents and GetImfReport through the real service, its VM found below the installation
// root as photon/jre.
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "ImfPackage.h"
#include "ServiceProcess.h"

using namespace imft;
namespace fs = std::filesystem;

namespace {

class ImfHttpTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst = new st::Installation;
        fs::create_directories(inst->root() / "photon");
        fs::create_directory_symlink(JDK_HOME, inst->root() / "photon" / "jre");
        fs::copy_file(IMF_ANALYZER_JAR, inst->bin() / "ImfAnalyzer.jar");
        service = new st::ServiceProcess(*inst);
        ASSERT_TRUE(service->waitListening());
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(service->stop(SIGTERM), 0) << service->output();  // orderly, with the VM up
        delete service;
        delete inst;
    }
    static st::Reply call(const std::string& action, const std::string& file) {
        Poco::JSON::Object body;
        body.set("action", action);
        body.set("id", "imf");
        if (!file.empty()) body.set("filename", file);
        std::ostringstream text;
        body.stringify(text);
        return st::httpRequest(inst->httpPort(), "POST", "/vapi", text.str());
    }
    static Poco::JSON::Object::Ptr json(const st::Reply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        return Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    }
    static inline st::Installation* inst = nullptr;
    static inline st::ServiceProcess* service = nullptr;
};

TEST_F(ImfHttpTest, EventsOfFilesAndPackages) {
    EXPECT_EQ(call("GetImfEvents", "").body, "");

    Package p;
    p.write();
    const std::string missing = p.base() + "/gone.mxf";
    auto gone = json(call("GetImfEvents", missing));
    EXPECT_EQ(gone->getValue<std::string>("type"), "IMF");
    EXPECT_EQ(gone->getArray("errors")->getElement<std::string>(0),
              "IMF asset file not found: " + missing);
    EXPECT_FALSE(gone->has("warnings"));

    auto file = json(call("GetImfEvents", p.base() + "/video.mxf"));
    EXPECT_EQ(file->getValue<std::string>("type"), "IMF");
    EXPECT_EQ(file->size(), 1u);

    auto clean = json(call("GetImfEvents", p.base()));
    EXPECT_EQ(clean->getValue<std::string>("type"), "IMF Package");
    EXPECT_TRUE(clean->getValue<bool>("result"));
    EXPECT_GE(clean->getArray("events")->size(), 4u);

    p.trackHash = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    p.write();
    auto bad = json(call("GetImfEvents", p.base()));
    EXPECT_FALSE(bad->getValue<bool>("result"));
    bool hashError = false;
    auto events = bad->getArray("events");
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
    EXPECT_EQ(call("GetImfReport", p.base() + "/video.mxf").body, "");
    const auto report = json(call("GetImfReport", p.base()))->getValue<std::string>("report");
    EXPECT_NE(report.find("Analyzing IMF package " + p.base() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("video.mxf has 0 errors and 0 warnings"), std::string::npos) << report;
    EXPECT_NE(report.find("\nVirtual Track Conformance\n"), std::string::npos);
}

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
        EXPECT_EQ(events.body, "");
    }
    auto report =
        st::httpRequest(bare.httpPort(), "POST", "/vapi",
                        R"({"action":"GetImfReport","id":"imf","filename":")" + p.base() + "\"}");
    EXPECT_EQ(report.body, R"({"report":""})");
    EXPECT_EQ(service.stop(SIGTERM), 0);
    const std::string log = bare.log();
    size_t count = 0;
    for (size_t at = 0;
         (at = log.find("Failed to load the DLL [libjvm.so]", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 1u) << log;
}

}  // namespace
