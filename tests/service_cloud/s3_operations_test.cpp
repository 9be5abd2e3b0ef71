// S3 and STS operations of the cloud client against moto_server on loopback; the aws command
// line is the outside reference for what landed in the bucket.
#include "MotoServer.h"
#include "cloud/AwsCredentialHelper.h"
#include "cloud/AwsCustomLogger.h"
#include "cloud/S3Helper.h"
#include "core/OutboundGuard.h"
#include "cloud/S3Location.h"

#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SimpleFileChannel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>

namespace {

using namespace sarnel::cloud;
using ct::MotoServer;

// Throws when the text is not JSON or its top level is no object, so callers check the exit code
// of the command first.
Poco::JSON::Object::Ptr jsonOf(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The temporary stream is closed at the end of the statement, so the data is on disk before an
// upload reads it. An existing file is truncated, which lets a loop reuse one path.
void writeFile(const vt::fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// One moto for the plain tests (any key is accepted there).
class S3Operations : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The tests share this server and its request
    // log, so they keep to their own keys and mostly compare request counts as differences.
    static void SetUpTestSuite() {
        ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
        sarnel::core::setOutboundAllowList("127.0.0.1");  // moto listens on loopback
        moto = new MotoServer;
        moto->makeBucket("media");
    }
    static void TearDownTestSuite() {
        delete moto;
        moto = nullptr;
    }
    static AwsCredentialHelper helperFor(const std::string& url, int direction = 0) {
        return AwsCredentialHelper(url, direction,
                                   ct::credentialsText(*moto, {"testing", "testing"}));
    }
    // Static because googletest builds a new fixture object for each test while the server has to
    // outlive them.
    static MotoServer* moto;
};
MotoServer* S3Operations::moto = nullptr;

TEST_F(S3Operations, OddKeysRoundTrip) {
    vt::TempDir dir("keys");
    const std::string names[] = {"a b.mxf", "a+b", "clip#1.mxf", "\xC3\xBC.mxf", "/dir/x"};
    // The payload carries the name, so an object stored under a wrong key shows up when the
    // content is read back.
    auto contentOf = [](const std::string& name) { return "payload of " + name; };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        writeFile(dir / "src", contentOf(name));
        auto creds = helperFor("s3://media/" + name, 1);
        const S3Location where = splitS3Url(creds.url());
        ASSERT_TRUE(S3Helper(creds).upload((dir / "src").string(), where.bucket, where.key,
                                           "video/mxf", {}));
    }
    // What landed, by the aws command line: each start of it takes seconds, so all at once.
    std::vector<std::future<vt::CommandResult>> heads;
    // The launch policy forces a thread for each command. Futures of std::async wait in their
    // destructor, so a failed assertion further down still lets the commands finish before the
    // names go away.
    for (const std::string& name : names)
        heads.push_back(std::async(std::launch::async, [&, name] {
            return moto->aws("s3api head-object --bucket media --key " + vt::shellQuote(name));
        }));
    for (size_t n = 0; n < std::size(names); ++n) {
        const std::string& name = names[n];
        SCOPED_TRACE(name);
        const std::string content = contentOf(name);
        auto creds = helperFor("s3://media/" + name, 1);
        const S3Location where = splitS3Url(creds.url());
        // The futures stand in the order of the names, so index n fits both; get() waits for the
        // command.
        const vt::CommandResult head = heads[n].get();
        ASSERT_EQ(head.exit_code, 0) << head.output;
        // Lengths count bytes: "payload of " is 11, so "a+b" gives 14, and the UTF-8 name gives 17
        // because its first letter takes two.
        EXPECT_EQ(jsonOf(head.output)->getValue<int>("ContentLength"),
                  static_cast<int>(content.size()));

        S3Helper reader(creds);
        EXPECT_EQ(reader.size(where.bucket, where.key), static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(reader.mimeType(where.bucket, where.key), "video/mxf");
        // The ETag is compared with the double quotes that belong to its value.
        EXPECT_EQ(reader.eTag(where.bucket, where.key),
                  jsonOf(head.output)->getValue<std::string>("ETag"));

        // The listing of the object's folder names it.
        const std::string folder = where.key.substr(0, where.key.rfind('/') + 1);
        auto entries = reader.list(where.bucket, folder);
        ASSERT_TRUE(entries.has_value());
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "a+b" stays whole while
        // "/dir/x" becomes "x". The folder above is cut by the same rule.
        const std::string base = name.substr(name.rfind('/') + 1);
        auto it = std::find_if(entries->begin(), entries->end(),
                               [&](const auto& e) { return e.filename == base && !e.is_dir; });
        ASSERT_NE(it, entries->end());
        EXPECT_EQ(it->size, content.size());
        // Only folder entries carry a filepath; ListingFollowsEveryPage checks that side.
        EXPECT_TRUE(it->filepath.empty());

        // A presigned GET reads it back with a plain HTTP client.
        const std::string presigned = reader.presignedGetUrl(where.bucket, where.key, 604800);
        // With -f curl exits non-zero on an HTTP error instead of printing the error body as if it
        // were the content. The quoting keeps the shell from splitting the URL at its ampersands.
        auto got = vt::run("curl -s -f " + vt::shellQuote(presigned));
        EXPECT_EQ(got.exit_code, 0);
        EXPECT_EQ(got.output, content);
    }
}

// Proves the cache by counting HEAD lines in the server's log, not by timing. No entry is left to
// expire here, so the steps have to run well within its life.
TEST_F(S3Operations, MetadataIsAskedOncePerMinute) {
    vt::TempDir dir("head");
    writeFile(dir / "f", "12345");
    ASSERT_EQ(moto->aws("s3 cp " + (dir / "f").string() + " s3://media/cached.mxf").exit_code, 0);
    auto creds = helperFor("s3://media/cached.mxf");
    S3Helper s3(creds);
    // Taken after the aws upload, so requests of the command line do not count. The opening quote
    // ties the match to the start of a logged request line.
    const int before = moto->requestCount("\"HEAD /media/cached.mxf");
    EXPECT_EQ(s3.size("media", "/cached.mxf"), 5);
    EXPECT_FALSE(s3.eTag("media", "/cached.mxf").empty());
    // A second helper still causes no request, so the cached answer is shared between helpers and
    // covers size, ETag and MIME type together.
    S3Helper again(creds);
    // S3 stores this type when an upload names none.
    EXPECT_EQ(again.mimeType("media", "/cached.mxf"), "binary/octet-stream");
    EXPECT_EQ(moto->requestCount("\"HEAD /media/cached.mxf"), before + 1);
    // "cached.mxf" is another entry of the cache.
    EXPECT_EQ(s3.size("media", "cached.mxf"), 5);
    EXPECT_EQ(moto->requestCount("\"HEAD /media/cached.mxf"), before + 2);

    // A missing object: nothing cached, every question asks again.
    const int missing = moto->requestCount("\"HEAD /media/missing.mxf");
    // A failed HEAD shows as an empty string or 0, not as an exception.
    EXPECT_EQ(s3.eTag("media", "/missing.mxf"), "");
    EXPECT_EQ(s3.size("media", "/missing.mxf"), 0);
    EXPECT_EQ(moto->requestCount("\"HEAD /media/missing.mxf"), missing + 2);
}

// The file has 130 MiB, and three parts fit that only while a part is at least 43 1/3 MiB and
// below 65 MiB. A change of the part size outside that range needs new numbers here.
TEST_F(S3Operations, LargeUploadGoesInPartsWithOurContentType) {
    vt::TempDir dir("big");
    const auto path = dir / "sparse.mxf";
    const std::uint64_t size = 130ull << 20;
    { std::ofstream(path, std::ios::binary); }
    // Growing the file adds zero bytes without writing them, so the test needs little time or
    // disk. resize_file needs an existing file, hence the empty stream before it.
    vt::fs::resize_file(path, size);
    auto creds = helperFor("s3://media/big/sparse.mxf", 1);
    S3Helper s3(creds);
    ASSERT_TRUE(s3.upload(path.string(), "media", "/big/sparse.mxf", "application/mxf",
                          {{"origin", "qc"}}));
    auto head = moto->aws("s3api head-object --bucket media --key big/sparse.mxf");
    ASSERT_EQ(head.exit_code, 0) << head.output;
    auto object = jsonOf(head.output);
    const std::string etag = object->getValue<std::string>("ETag");
    // The ETag of a multipart object ends in a dash and the number of parts, then the closing
    // quote, so the last three characters are -3".
    EXPECT_EQ(etag.substr(etag.size() - 3), "-3\"") << etag;
    EXPECT_EQ(object->getValue<std::string>("ContentType"), "application/mxf");
    EXPECT_EQ(object->getValue<std::uint64_t>("ContentLength"), size);
    EXPECT_EQ(object->getObject("Metadata")->getValue<std::string>("origin"), "qc");
    // This count is absolute, from the start of the server: it holds only while no other test of
    // this suite uploads in parts, and it is taken before the failing uploads below.
    EXPECT_EQ(moto->requestCount("partNumber="), 3);

    // No bucket: the upload fails and says so.
    EXPECT_FALSE(s3.upload(path.string(), "no-such-bucket", "/x.mxf", "application/mxf", {}));
    // An unreadable local file is reported as false as well.
    EXPECT_FALSE(s3.upload((dir / "absent").string(), "media", "/x.mxf", "", {}));
}

// S3 answers at most 1000 keys per page, so 1500 files need a second one. The expected 1501
// entries are those files and the folder "sub"; deep.mxf lies below it and must not appear.
TEST_F(S3Operations, ListingFollowsEveryPage) {
    vt::TempDir dir("many");
    vt::fs::create_directories(dir / "src" / "sub");
    for (int i = 0; i < 1500; ++i) writeFile(dir / "src" / ("f" + std::to_string(i) + ".dpx"), "x");
    writeFile(dir / "src" / "sub" / "deep.mxf", "deep");
    auto cp = moto->aws("s3 cp --recursive --only-show-errors " + (dir / "src").string() +
                        " s3://media/many/");
    ASSERT_EQ(cp.exit_code, 0) << cp.output;
    ASSERT_TRUE(helperFor("s3://media/many/").url().size());
    auto creds = helperFor("s3://media/many/");
    S3Helper s3(creds);
    ASSERT_TRUE(s3.createFolder("media", "/many/"));  // the folder's own object is not listed
    // Both spellings of the folder, with and without its slashes, must give the same listing.
    for (const std::string key : {"/many/", "many"}) {
        auto entries = s3.list("media", key);
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), 1501u) << key;
        // Folders are expected after the files, so the only one is the last entry.
        const auto& folder = entries->back();
        EXPECT_TRUE(folder.is_dir);
        EXPECT_EQ(folder.filename, "sub");
        // A folder's filepath is its full key prefix, without a leading slash but with the closing
        // one.
        EXPECT_EQ(folder.filepath, "many/sub/");
        EXPECT_EQ(folder.size, 0u);
        EXPECT_EQ(
            std::count_if(entries->begin(), entries->end(), [](const auto& e) { return e.is_dir; }),
            1);
    }
    // The top level and a bucket that is not there.
    auto top = s3.list("media", "/");
    ASSERT_TRUE(top.has_value());
    // No value means the listing failed, which keeps it apart from an empty folder.
    EXPECT_FALSE(s3.list("no-such-bucket", "").has_value());

    // A folder marker of CreateDirectory.
    ASSERT_TRUE(s3.createFolder("media", "/a/b"));
    // "/a/b" is stored as "a/b/": the leading slash goes and a closing one is added.
    EXPECT_EQ(moto->aws("s3api head-object --bucket media --key a/b/").exit_code, 0);
}

// Signature mode: keys, roles and STS as a real account would check them.
class S3Signed : public ::testing::Test {
  protected:
    // The environment is emptied of keys, profiles and instance metadata, so that credentials can
    // come only from the text a test passes. Otherwise the "{}" case would find the keys of
    // whoever runs the tests.
    static void SetUpTestSuite() {
        ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
        ::setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent", 1);
        ::setenv("AWS_CONFIG_FILE", "/nonexistent", 1);
        ::unsetenv("AWS_ACCESS_KEY_ID");
        ::unsetenv("AWS_SECRET_ACCESS_KEY");
        sarnel::core::setOutboundAllowList("127.0.0.1");  // moto listens on loopback
        moto = new MotoServer;
        moto->makeBucket("media");
        vt::TempDir dir("seed");
        writeFile(dir / "f", "clip");
        EXPECT_EQ(moto->aws("s3 cp " + (dir / "f").string() + " s3://media/in/clip.mxf").exit_code,
                  0);
        // Comes last, because the bucket and the seed object are made without signed user keys.
        moto->enforceAuth();
    }
    static void TearDownTestSuite() {
        delete moto;
        moto = nullptr;
    }
    static MotoServer* moto;
};
MotoServer* S3Signed::moto = nullptr;

TEST_F(S3Signed, KeysAreChecked) {
    AwsCredentialHelper good("s3://media/in/clip.mxf", 0,
                             ct::credentialsText(*moto, moto->userKeys()));
    S3Helper s3(good);
    // The seed object holds "clip", four bytes.
    EXPECT_EQ(s3.size("media", "/in/clip.mxf"), 4);
    vt::TempDir dir("up");
    writeFile(dir / "f", "signed upload");
    EXPECT_TRUE(s3.upload((dir / "f").string(), "media", "/in/up.mxf", "video/mxf", {}));
    EXPECT_TRUE(s3.createFolder("media", "/in/folder"));

    // A valid key id with a wrong secret gives a signature that does not match, so the server
    // itself has to refuse it.
    AwsCredentialHelper wrong("s3://media/in/clip.mxf", 0,
                              ct::credentialsText(*moto, {moto->userKeys().accessKeyId, "wrong"}));
    // The good keys have just read this object, so an answer shared across credentials would show
    // up here as a success.
    const auto outcome = S3Helper(wrong).headObject("media", "/in/clip.mxf");
    EXPECT_FALSE(outcome->success);
    EXPECT_NE(outcome->errorText.find("HTTP response code: 403"), std::string::npos)
        << outcome->errorText;
    EXPECT_FALSE(S3Helper(wrong).upload((dir / "f").string(), "media", "/in/up2.mxf", "", {}));
}

TEST_F(S3Signed, RolesComeFromStsOncePerLife) {
    // The third argument is a run of JSON members without braces, which credentialsText puts into
    // its object.
    const std::string text =
        ct::credentialsText(*moto, moto->userKeys(),
                            "\"role_arn\":\"" + moto->roleArn() +
                                "\",\"session_duration\":1000,\"attach_default_policy\":true");
    // AssumeRole is a POST to the root path, while the S3 requests name a bucket, so this counts
    // STS calls alone.
    const int before = moto->requestCount("\"POST / ");
    AwsCredentialHelper first("s3://media/in/clip.mxf", 0, text);
    const AwsCredentials role = first.credentials();
    ASSERT_FALSE(role.sessionToken.empty());
    EXPECT_NE(role.accessKeyId, moto->userKeys().accessKeyId);
    S3Helper s3(first);
    EXPECT_EQ(s3.size("media", "/in/clip.mxf"), 4);
    AwsCredentialHelper second("s3://media/in/clip.mxf", 0, text);
    // The second helper gets the same temporary keys, so they are cached outside the helper
    // object.
    EXPECT_EQ(second.credentials().accessKeyId, role.accessKeyId);
    EXPECT_EQ(moto->requestCount("\"POST / "), before + 1);
    long life = 0;
    // A session of 1000 seconds gives a life of 900000 milliseconds, 100 seconds short of it, so
    // cached keys go before they expire. The direct call stands after the count above, which a
    // further STS request would upset.
    AwsCredentialHelper("s3://media/in/clip.mxf", 0, text).assumeRole(life);
    EXPECT_EQ(life, 900000);

    // The role's keys pass only with their token.
    auto withToken = moto->aws("s3api head-object --bucket media --key in/clip.mxf",
                               {role.accessKeyId, role.secretKey}, role.sessionToken);
    EXPECT_EQ(withToken.exit_code, 0) << withToken.output;
    auto withoutToken = moto->aws("s3api head-object --bucket media --key in/clip.mxf",
                                  {role.accessKeyId, role.secretKey});
    EXPECT_NE(withoutToken.exit_code, 0);
    EXPECT_NE(withoutToken.output.find("403"), std::string::npos) << withoutToken.output;

    // A refused AssumeRole gives empty credentials, not cached.
    const std::string refused = ct::credentialsText(*moto, {moto->userKeys().accessKeyId, "wrong"},
                                                    "\"role_arn\":\"" + moto->roleArn() + "\"");
    const int sts = moto->requestCount("\"POST / ");
    EXPECT_TRUE(AwsCredentialHelper("s3://media/in/clip.mxf", 0, refused).credentials().empty());
    EXPECT_TRUE(AwsCredentialHelper("s3://media/in/clip.mxf", 0, refused).credentials().empty());
    // Two helpers cause two requests, so a refusal is asked again each time.
    EXPECT_EQ(moto->requestCount("\"POST / "), sts + 2);
    // "{}": no keys anywhere on this machine.
    EXPECT_TRUE(AwsCredentialHelper("s3://media/in/clip.mxf", 0, "{}").credentials().empty());
}

// Runs an STS call, an upload, a HEAD and a presigning at trace level, then searches the written
// log for the secrets these steps used.
TEST_F(S3Signed, TraceLogHoldsNoSecret) {
    vt::TempDir dir("log");
    const auto logPath = dir / "aws.log";
    Poco::Logger& logger = Poco::Logger::get("aws.log");
    Poco::AutoPtr<Poco::SimpleFileChannel> file(new Poco::SimpleFileChannel(logPath.string()));
    logger.setChannel(new Poco::FormattingChannel(new Poco::PatternFormatter("%p %s: %t"), file));
    logger.setLevel(Poco::Message::PRIO_TRACE);
    installAwsLogging();

    const std::string text =
        ct::credentialsText(*moto, moto->userKeys(),
                            "\"role_arn\":\"" + moto->roleArn() + "\",\"session_duration\":1200");
    AwsCredentialHelper creds("s3://media/in/traced.mxf", 1, text);
    // Asked for only once logging is on, so that an exchange with STS is traced too.
    const AwsCredentials role = creds.credentials();
    ASSERT_FALSE(role.sessionToken.empty());
    S3Helper s3(creds);
    writeFile(dir / "f", "traced");
    ASSERT_TRUE(s3.upload((dir / "f").string(), "media", "/in/traced.mxf", "video/mxf", {}));
    EXPECT_EQ(s3.size("media", "/in/traced.mxf"), 6);
    const std::string presigned = s3.presignedGetUrl("media", "/in/traced.mxf", 604800);
    // 16 is the length of "X-Amz-Signature="; the signature is the last parameter, so the rest of
    // the URL is its value.
    const std::string signature = presigned.substr(presigned.find("X-Amz-Signature=") + 16);
    // Logging stops before the file is read, so the search covers a finished trace.
    shutdownAwsLogging();
    // Poco loggers live as long as the process, so the level would otherwise stay at trace for
    // later tests.
    logger.setLevel(Poco::Message::PRIO_WARNING);

    const std::string log = vt::readFile(logPath);
    // Without this check an empty log would pass all the searches below.
    EXPECT_NE(log.find("Authorization"), std::string::npos) << "the trace shows the headers";
    for (const std::string& secret :
         {moto->userKeys().secretKey, role.secretKey, role.sessionToken, signature})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // Catches the signature of any request, not just the presigned one; a masked value does not
    // match.
    EXPECT_FALSE(std::regex_search(log, std::regex("Signature=[0-9a-f]{16}")));
    // The header name may appear, in any case, but not followed by its signed value.
    EXPECT_FALSE(std::regex_search(log, std::regex("Authorization: AWS4", std::regex::icase)));
}

}  // namespace
