// The service's S3 side over HTTP: projects on S3 objects, with moto standing in for S3.
#include "CloudService.h"
#include "MotoServer.h"
#include "service_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

using ct::CloudService;
using ct::MotoServer;

class S3Service : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        moto = new MotoServer;
        moto->makeBucket("media");
        service = new CloudService;
    }
    static void TearDownTestSuite() {
        delete service;
        delete moto;
    }
    static std::string creds() {
        return ct::jsonString(ct::credentialsText(*moto, {"testing", "testing"}));
    }
    static MotoServer* moto;
    static CloudService* service;
};
MotoServer* S3Service::moto = nullptr;
CloudService* S3Service::service = nullptr;

TEST_F(S3Service, StartOfAnS3ObjectIsAnalysed) {
    const auto clip =
        vt::makeMedia("s3clip.nut", "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -c:v ffv1");
    ASSERT_EQ(moto->aws("s3 cp " + clip.string() + " s3://media/in/clip.nut").exit_code, 0);
    const std::string start =
        R"({"action":"Start","id":"s3demo","program_id":0,)"
        R"("filename":"s3://media/in/clip.nut","repo_type":"s3","extra_creds":)" +
        creds() + R"(,"video_parameters":[7],"audio_parameters":[],)" + vt::kStartSettings + "}";
    auto started = service->postObject(start);
    ASSERT_EQ(started->optValue<int>("result", -1), 0) << service->post(start).body;
    const std::string progress = R"({"action":"GetProgress","id":"s3demo","program_id":0})";
    Poco::JSON::Object::Ptr reply;
    for (int i = 0; i < 600; ++i) {
        reply = service->postObject(progress);
        if (reply->optValue<std::string>("progress_status", "") != "analyzing") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(reply->optValue<std::string>("progress_status", ""), "analyzed");
    EXPECT_GE(moto->requestCount("\"GET /media/in/clip.nut?"), 1) << "the worker read the object";

    const std::string logs = service->allLogs();
    EXPECT_NE(logs.find("Creating file project s3demo_0 for s3://media/in/clip.nut"),
              std::string::npos);
    EXPECT_FALSE(std::regex_search(logs, std::regex("X-Amz-Signature=[0-9a-f]")));

    // Without "repo_type" the s3:// name goes to the library as it is, and fails there.
    auto plain =
        service->postObject(R"({"action":"Start","id":"s3plain","program_id":0,)"
                            R"("filename":"s3://media/in/clip.nut","video_parameters":[7],)"
                            R"("audio_parameters":[],)" +
                            vt::kStartSettings + "}");
    EXPECT_TRUE(plain->has("error_code"));
    // A credentials text that is no JSON object refuses the project.
    auto bad = service->postObject(
        R"({"action":"Start","id":"s3bad","program_id":0,)"
        R"("filename":"s3://media/in/clip.nut","repo_type":"s3","extra_creds":"[1]",)"
        R"("video_parameters":[7],"audio_parameters":[],)" +
        vt::kStartSettings + "}");
    EXPECT_TRUE(bad->has("error_code"));
}

}  // namespace
