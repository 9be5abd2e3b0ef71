// The real service over HTTP on loopback: routing, both request forms and the error documents.
#include "ServiceProcess.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

class ServiceHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        inst = new st::Installation;
        process = new st::ServiceProcess(*inst);
        ASSERT_TRUE(process->waitListening()) << process->output();
    }
    static void TearDownTestSuite() {
        delete process;
        delete inst;
    }
    static Poco::JSON::Object::Ptr parse(const std::string& body) {
        return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
    }
    static st::Installation* inst;
    static st::ServiceProcess* process;
};

st::Installation* ServiceHttp::inst = nullptr;
st::ServiceProcess* ServiceHttp::process = nullptr;

TEST_F(ServiceHttp, OtherRoutesAnswerBadRequestUncompressed) {
    for (const char* path : {"/", "/VAPI/x", "/vapix", "/updates/none"}) {
        auto reply = st::httpRequest(inst->httpPort(), "GET", path);
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.reason, "Bad request") << path;
        EXPECT_EQ(reply.contentEncoding, "") << path;
        EXPECT_EQ(reply.body, R"({"error_code":400,"error_message":"Bad request"})") << path;
    }
}

TEST_F(ServiceHttp, EveryVapiFailureIsAGzipErrorDocument) {
    const std::string padded =
        R"({"action":"ChangePassword","id":"k")" + std::string(61440 - 35 - 1, ' ') + "}";
    ASSERT_EQ(padded.size(), 61440u);
    struct Case {
        const char* what;
        std::string method, path, body;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"garbage body", "POST", "/vapi", "not json at all", 500,
         "Invalid JSON at line 1, column 2: expected 'u' instead of byte 'o'"},
        {"empty body", "POST", "/vapi", "", 500,
         "The request body is empty: send a JSON object with \"action\" and \"id\""},
        {"unknown action in body", "POST", "/vapi", R"({"action":"Nope","id":"k"})", 500,
         "Unknown action \"Nope\""},
        {"parent folder as id", "POST", "/vapi", R"({"action":"Delete","id":".."})", 500,
         "Invalid project id \"..\": it holds \"..\""},
        // queries of an id that names no project make none and say so
        {"action without handler", "POST", "/vapi", R"({"action":"ChangePassword","id":"k"})", 14,
         "no such project"},
        {"body of the largest size", "PUT", "/vapi", padded, 14, "no such project"},
        {"project action, path form", "GET", "/vapi/GetProgress/key1", "", 14, "no such project"},
        {"every optional segment", "GET", "/vapi/GetThumbnail/key1/C%3A%5Cclips%5Ca.mxf/2/100", "",
         14, "no such project"},
        {"no action segment", "GET", "/vapi", "", 500,
         "The path names no action: GET /vapi/<action>/<id> is expected"},
        {"unknown action segment", "GET", "/vapi/gethdrresults/k", "", 500,
         "Unknown action \"gethdrresults\" (did you mean \"GetHdrResults\"? names are "
         "case-sensitive)"},
        {"program number of letters", "GET", "/vapi/GetThumbnail/k/f.mxf/abc", "", 500,
         "Syntax error: Not a valid integer: abc"},
        {"frame number of letters", "GET", "/vapi/GetThumbnail/k/f.mxf/1/x9", "", 500,
         "Syntax error: Not a valid integer: x9"},
    };
    for (const auto& c : cases) {
        auto reply = st::httpRequest(inst->httpPort(), c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(reply.contentEncoding, "gzip") << c.what;
        EXPECT_EQ(reply.contentType, "application/json") << c.what;
        Poco::JSON::Object::Ptr doc;
        ASSERT_NO_THROW(doc = parse(reply.body)) << c.what << ": " << reply.body;
        EXPECT_EQ(doc->getValue<int>("error_code"), c.code) << c.what;
        EXPECT_EQ(doc->getValue<std::string>("error_message"), c.message) << c.what;
    }
}

TEST_F(ServiceHttp, OversizedBodyIsRefusedAndTheConnectionClosed) {
    const std::string body =
        R"({"action":"GetProgress","id":"k","x":")" + std::string(61441, 'a') + "\"}";
    auto reply = st::httpRequest(inst->httpPort(), "POST", "/vapi", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.keepAlive);
    EXPECT_EQ(
        reply.body,
        R"({"error_code":500,"error_message":"The request body is larger than 61440 bytes"})");
}

TEST_F(ServiceHttp, SecretsNeverReachTheLog) {
    st::httpRequest(inst->httpPort(), "POST", "/vapi",
                    R"({"action":"ListFiles","id":"k","password":"pw-one","dst_password":"pw-two",)"
                    R"("filename":"https://u:pw-three@host/a.mxf"})");
    const std::string log = inst->log();
    for (const char* secret : {"pw-one", "pw-two", "pw-three"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
