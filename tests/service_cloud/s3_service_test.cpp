// The service's S3 side over HTTP: projects on S3 objects, with moto standing in for S3.
#include "CloudService.h"
#include "MotoServer.h"
#include "service_client.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <fstream>

#include <regex>
#include <thread>

namespace {

using ct::CloudService;
using ct::MotoServer;

// One S3 server and one service process serve all tests of the suite. The service is stopped
// first, so it never runs against a server that is already gone.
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
    // The service takes extra_creds as a string that itself holds JSON, so the text is encoded a
    // second time. The result brings its own quotes, and the requests below join it in without
    // adding any.
    static std::string creds() {
        return ct::jsonString(ct::credentialsText(*moto, {"testing", "testing"}));
    }
    static MotoServer* moto;
    static CloudService* service;
};
MotoServer* S3Service::moto = nullptr;
CloudService* S3Service::service = nullptr;

// The JSON array of a file-action reply.
Poco::JSON::Array::Ptr arrayOf(const st::Reply& reply) {
    // Broken JSON and a reply of another type, such as an error object, both end in the handler,
    // since Poco throws for either.
    try {
        return Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Array::Ptr>();
    } catch (const Poco::Exception&) {
        // ASSERT macros cannot be used in a function that returns a value. The failure is
        // recorded, and the empty array lets the caller go on without a null check.
        ADD_FAILURE() << "reply is no JSON array: [" << reply.body << "]";
        return new Poco::JSON::Array;
    }
}

// Gives the first entry of that name, or a null pointer, so that callers can use the result as a
// yes or no.
Poco::JSON::Object::Ptr entryNamed(const Poco::JSON::Array::Ptr& entries, const std::string& name) {
    for (unsigned i = 0; i < entries->size(); ++i)
        if (entries->getObject(i)->getValue<std::string>("filename") == name)
            return entries->getObject(i);
    return nullptr;
}

// Takes a clip from the bucket through Start and GetProgress until the analysis ends, then checks
// in the server's log that the object was really read and in the service's log that no signature
// was written.
TEST_F(S3Service, StartOfAnS3ObjectIsAnalysed) {
    const auto clip =
        vt::makeMedia("s3clip.nut", "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -c:v ffv1");
    ASSERT_EQ(moto->aws("s3 cp " + clip.string() + " s3://media/in/clip.nut").exit_code, 0);
    const std::string start =
        R"({"action":"Start","id":"s3demo","program_id":0,)"
        R"("filename":"s3://media/in/clip.nut","repo_type":"s3","extra_creds":)" +
        creds() + R"(,"video_parameters":[7],"audio_parameters":[],)" + vt::kStartSettings + "}";
    auto started = service->postObject(start);
    // The second post runs only when the check fails, because googletest evaluates the message
    // just then; it puts the reply into the report.
    ASSERT_EQ(started->optValue<int>("result", -1), 0) << service->post(start).body;
    const std::string progress = R"({"action":"GetProgress","id":"s3demo","program_id":0})";
    Poco::JSON::Object::Ptr reply;
    // At most 600 rounds of 100 ms, about a minute. A reply without a status ends the loop too, so
    // an error fails the check below at once and not after the full wait.
    for (int i = 0; i < 600; ++i) {
        reply = service->postObject(progress);
        if (reply->optValue<std::string>("progress_status", "") != "analyzing") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(reply->optValue<std::string>("progress_status", ""), "analyzed");
    // The question mark picks GET requests with a query string, which is the form of a presigned
    // URL.
    EXPECT_GE(moto->requestCount("\"GET /media/in/clip.nut?"), 1) << "the worker read the object";

    const std::string logs = service->allLogs();
    // The project's name joins id and program_id: "s3demo" and 0 give "s3demo_0".
    EXPECT_NE(logs.find("Creating file project s3demo_0 for s3://media/in/clip.nut"),
              std::string::npos);
    // The pattern wants a hex digit after the equals sign, so a masked signature may stand in the
    // log.
    EXPECT_FALSE(std::regex_search(logs, std::regex("X-Amz-Signature=[0-9a-f]")));

    // Without "repo_type" the s3:// name goes to the library as it is, and fails there.
    auto plain =
        service->postObject(R"({"action":"Start","id":"s3plain","program_id":0,)"
                            R"("filename":"s3://media/in/clip.nut","video_parameters":[7],)"
                            R"("audio_parameters":[],)" +
                            vt::kStartSettings + "}");
    // The same object was analysed above, so the missing "repo_type" is what makes the difference.
    EXPECT_TRUE(plain->has("error_code"));
    // A credentials text that is no JSON object refuses the project.
    auto bad = service->postObject(
        R"({"action":"Start","id":"s3bad","program_id":0,)"
        R"("filename":"s3://media/in/clip.nut","repo_type":"s3","extra_creds":"[1]",)"
        R"("video_parameters":[7],"audio_parameters":[],)" +
        vt::kStartSettings + "}");
    // "[1]" is valid JSON but an array, so it gets past the parser and has to be refused for its
    // type.
    EXPECT_TRUE(bad->has("error_code"));
}

// GetFileInfo and GetFileInfo2 read an object through a presigned URL; its ETag is its id.
TEST_F(S3Service, FileInformationOfAnS3Object) {
    const auto clip =
        vt::makeMedia("s3info.mp4",
                      "-f lavfi -i testsrc2=s=642x362:r=25:d=1 -f lavfi -i sine=d=1 -c:v mpeg4 "
                      "-c:a aac");
    // The key has a real space, while the requests below write it as %20, so they reach the object
    // only if the service decodes the URL.
    ASSERT_EQ(moto->aws("s3 cp " + clip.string() + " \"s3://media/in/a b.mp4\"").exit_code, 0);
    const auto head = moto->aws("s3api head-object --bucket media --key \"in/a b.mp4\"");
    ASSERT_EQ(head.exit_code, 0) << head.output;
    const auto eTag = Poco::JSON::Parser()
                          .parse(head.output)
                          .extract<Poco::JSON::Object::Ptr>()
                          ->getValue<std::string>("ETag");
    // The command line tool reads the local copy, which gives the expected profile without fixing
    // its text here.
    const auto local =
        vt::run("mediainfo --Inform='General;%Format_Profile%' " + vt::shellQuote(clip.string()));
    // Members shared by the requests below, without braces, so that each request can put its own
    // action in front.
    const std::string object =
        R"("filename":"s3://media/in/a%20b.mp4","repo_type":"s3","extra_creds":)" + creds();

    auto info = service->postObject(R"({"action":"GetFileInfo","id":"s3info","program_id":0,)" +
                                    object + "}");
    // The request names no resource_id, so the ETag is used, quotes included.
    EXPECT_EQ(info->optValue<std::string>("resource_id", ""), eTag);
    EXPECT_EQ(info->optValue<std::string>("container_format", ""), "mov,mp4,m4a,3gp,3g2,mj2");
    // The tool ends its output with a newline, which the service's value lacks.
    EXPECT_EQ(info->optValue<std::string>("format_profile", "?") + "\n", local.output);
    auto given = service->postObject(
        R"({"action":"GetFileInfo","id":"s3info","program_id":0,"resource_id":"abc",)" + object +
        "}");
    // An id given in the request wins over the ETag.
    EXPECT_EQ(given->optValue<std::string>("resource_id", ""), "abc");

    // The raw reply is kept, so that the whole text can be searched for a presigned URL before it
    // is parsed.
    const auto reply = service->post(R"({"action":"GetFileInfo2","id":"",)" + object + "}");
    // the presigned URL mediainfo read is never answered: the report names the object
    EXPECT_EQ(reply.body.find("X-Amz-"), std::string::npos) << reply.body;
    auto tracks = arrayOf(reply);
    // The name comes back as the request wrote it, with %20 and not with the space of the key.
    EXPECT_EQ(tracks->getObject(0)->optValue<std::string>("Complete_name", ""),
              "s3://media/in/a%20b.mp4");
    std::vector<std::string> types;
    for (unsigned i = 0; i < tracks->size(); ++i)
        types.push_back(tracks->getObject(i)->optValue<std::string>("type", ""));
    EXPECT_EQ(types, (std::vector<std::string>{"General", "Video", "Audio"}));
    ASSERT_GE(tracks->size(), 2u);
    EXPECT_EQ(tracks->getObject(0)->optValue<std::string>("Format", ""), "MPEG-4");
    EXPECT_EQ(tracks->getObject(1)->optValue<std::string>("Format", ""), "MPEG-4 Visual");

    service->post(R"({"action":"Delete","id":"s3info"})");
    // Read at the end, so that the search covers all requests above.
    const std::string logs = service->allLogs();
    EXPECT_FALSE(std::regex_search(logs, std::regex("X-Amz-Signature=[0-9a-f]")));
}

// The steps build on each other: CopyFile and CreateDirectory fill "out", and the later reads and
// listings expect what they left there. Their order has to stay.
TEST_F(S3Service, FileActionsReachTheBucket) {
    const auto image = vt::makeMedia("s3still.png", "-f lavfi -i testsrc2=s=64x36:d=1 -frames:v 1");
    // The target root includes the folder "out" and the source root below does not. One object is
    // therefore "still.png" as a target and "out/still.png" as a source.
    const std::string dst =
        R"("dst_type":"s3","dst_repository_root":"s3://media/out","dst_extra_creds":)" + creds();
    const std::string src =
        R"("repo_type":"s3","repository_root":"s3://media","extra_creds":)" + creds();

    // CopyFile uploads a local file with its MIME type.
    auto copied =
        service->postObject(R"({"action":"CopyFile","id":"c","filename":")" + image.string() +
                            R"(","dst_filename":"still.png",)" + dst + "}");
    EXPECT_EQ(copied->optValue<int>("result", -1), 0);
    auto head = moto->aws("s3api head-object --bucket media --key out/still.png");
    ASSERT_EQ(head.exit_code, 0) << head.output;
    EXPECT_NE(head.output.find("\"ContentType\": \"image/png\""), std::string::npos) << head.output;
    // Kept as the expected size for GetFile below.
    const auto size = vt::fs::file_size(image);

    // Copies out of S3 and moves are refused.
    auto fromS3 =
        service->postObject(R"({"action":"CopyFile","id":"c","filename":"out/still.png",)" + src +
                            R"(,"dst_filename":"/tmp/x.png"})");
    // The object exists by now, so the refusal is about the direction of the copy and not about a
    // missing file.
    EXPECT_EQ(fromS3->optValue<int>("error_code", 0), -1);
    auto moved =
        service->postObject(R"({"action":"MoveFile","id":"c","filename":"out/still.png",)" + src +
                            R"(,"dst_filename":"/tmp/x.png"})");
    EXPECT_EQ(moved->optValue<int>("error_code", 0), -1);

    // CreateDirectory writes the folder object.
    auto made = service->postObject(
        R"({"action":"CreateDirectory","id":"c","dst_filename":"made/dir",)" + dst + "}");
    EXPECT_EQ(made->optValue<int>("result", -1), 0);
    // The target root, the given path and a closing slash make up the key of the folder object.
    EXPECT_EQ(moto->aws("s3api head-object --bucket media --key out/made/dir/").exit_code, 0);

    // GetFile and GetFileReady describe the object.
    auto file = arrayOf(service->post(
        R"({"action":"GetFile","id":"c","filename":"out/still.png","include_mime":true,)" + src +
        "}"));
    ASSERT_EQ(file->size(), 1u);
    auto entry = file->getObject(0);
    EXPECT_EQ(entry->getValue<std::string>("filepath"), "out/still.png");
    EXPECT_EQ(entry->getValue<std::string>("filename"), "still.png");
    // For GetFile basepath is the file name without its extension; ListFiles below gives the
    // folder under the same name.
    EXPECT_EQ(entry->getValue<std::string>("basepath"), "still");
    EXPECT_EQ(entry->getValue<std::uint64_t>("size"), size);
    EXPECT_EQ(entry->getValue<std::string>("mime"), "image/png");
    // The common start of two requests that differ only in the file name.
    const std::string ready =
        R"({"action":"GetFileReady","id":"r","fready_type":"growing","fready_period":1,)" + src;
    auto present = arrayOf(service->post(ready + R"(,"filename":"out/still.png"})"));
    ASSERT_EQ(present->size(), 1u);
    EXPECT_TRUE(present->getObject(0)->getValue<bool>("is_ready"));
    auto absent = arrayOf(service->post(ready + R"(,"filename":"out/later.png"})"));
    ASSERT_EQ(absent->size(), 1u);
    // An object that is not there yet is no error: the reply still has one entry, not ready and
    // with size 0.
    EXPECT_FALSE(absent->getObject(0)->getValue<bool>("is_ready"));
    EXPECT_EQ(absent->getObject(0)->getValue<std::uint64_t>("size"), 0u);

    // ListFiles: one level, then every level.
    auto level =
        arrayOf(service->post(R"({"action":"ListFiles","id":"l","filename":"out",)" + src + "}"));
    auto still = entryNamed(level, "still.png");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->getValue<std::string>("filepath"), "out/still.png");
    EXPECT_EQ(still->getValue<std::string>("basepath"), "out");
    // "made" is listed as a folder because out/made/dir/ lies below it.
    auto madeEntry = entryNamed(level, "made");
    ASSERT_TRUE(madeEntry);
    EXPECT_TRUE(madeEntry->getValue<bool>("is_dir"));
    auto all = arrayOf(service->post(
        R"({"action":"ListFiles","id":"l","filename":"out","recursive":true,)" + src + "}"));
    // "dir" is one level further down, so it takes the recursive listing to reach it.
    EXPECT_TRUE(entryNamed(all, "dir"));
    auto folders = arrayOf(service->post(
        R"({"action":"ListFiles","id":"l","filename":"out","list_type":3,)" + src + "}"));
    // List type 3 leaves out files and keeps folders.
    EXPECT_FALSE(entryNamed(folders, "still.png"));
    EXPECT_TRUE(entryNamed(folders, "made"));
    auto missing =
        service->postObject(R"({"action":"ListFiles","id":"l","filename":"x","repo_type":"s3",)"
                            R"("repository_root":"s3://no-such-bucket","extra_creds":)" +
                            creds() + "}");
    // A missing bucket is answered with an error object, so it cannot be taken for an empty
    // folder.
    EXPECT_TRUE(missing->has("error_code"));

    // 1,500 keys copied by the aws command line: every page of the listing.
    vt::TempDir dir("many");
    for (int i = 0; i < 1500; ++i) std::ofstream(dir / ("k" + std::to_string(i))) << i;
    ASSERT_EQ(moto->aws("s3 cp --recursive --only-show-errors " + dir.path().string() +
                        " s3://media/many/")
                  .exit_code,
              0);
    auto many =
        arrayOf(service->post(R"({"action":"ListFiles","id":"l","filename":"many",)" + src + "}"));
    // S3 lists at most 1000 keys per page, so a listing that stopped after the first would give
    // 1000 here.
    EXPECT_EQ(many->size(), 1500u);

    const std::string logs = service->allLogs();
    EXPECT_FALSE(std::regex_search(logs, std::regex("X-Amz-Signature=[0-9a-f]")));
    EXPECT_EQ(logs.find("\"secret_key\""), std::string::npos);
}

}  // namespace
