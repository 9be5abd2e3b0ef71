// The cloud client's pieces that need no server: signing, address splitting, key rules,
// configuration from the credentials text, the credential sources and the log sink.
#include "cloud/AwsCredentialHelper.h"
#include "cloud/AwsCustomLogger.h"
#include "cloud/S3Helper.h"
#include "cloud/S3Location.h"
#include "cloud/SigV4.h"
#include "core/Request.h"
#include "test_support.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using namespace sarnel::cloud;

TEST(SigV4, PresignedGetMatchesThePublishedExample) {
    // The query-string signing example of the S3 documentation.
    PresignInput in;
    in.scheme = "https";
    in.host = "examplebucket.s3.amazonaws.com";
    in.path = "/test.txt";
    in.region = "us-east-1";
    in.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    in.secretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    in.expiresSeconds = 86400;
    in.when = Poco::DateTime(2013, 5, 24).timestamp();
    EXPECT_EQ(presignSignature(in),
              "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
    const std::string url = presignGetUrl(in);
    EXPECT_EQ(url.rfind("https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=", 0), 0u);
    EXPECT_NE(
        url.find(
            "X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"),
        std::string::npos);
    EXPECT_NE(url.find("&X-Amz-Expires=86400&"), std::string::npos);
}

TEST(SigV4, UriEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(uriEncode("a b+c#1/ü~._-", false), "a%20b%2Bc%231/%C3%BC~._-");
    EXPECT_EQ(uriEncode("a/b=", true), "a%2Fb%3D");
}

TEST(S3Location, SplitsByHand) {
    struct Case {
        const char* url;
        const char* bucket;
        const char* key;
    } cases[] = {
        {"s3://media/in/clip.mxf", "media", "/in/clip.mxf"},
        {"S3://media/a%20b.mxf", "media", "/a b.mxf"},
        {"s3://media/clip#1.mxf", "media", "/clip#1.mxf"},
        {"s3://media/what?.mxf", "media", "/what?.mxf"},
        {"s3://media/a+b", "media", "/a+b"},
        {"s3://media//dir/x", "media", "//dir/x"},
        {"s3://media/%C3%BC.mxf", "media", "/\xC3\xBC.mxf"},
        {"s3://media/100%", "media", "/100%"},
        {"s3://media", "media", ""},
    };
    for (const auto& c : cases) {
        const S3Location l = splitS3Url(c.url);
        EXPECT_EQ(l.bucket, c.bucket) << c.url;
        EXPECT_EQ(l.key, c.key) << c.url;
    }
    EXPECT_EQ(withoutLeadingSlash("//dir/x"), "/dir/x");
}

TEST(S3Helper, KeyRulesAndPartSizes) {
    const std::pair<const char*, const char*> keys[] = {{"/a/b/", "a/b"}, {"a", "a"},    {"/", ""},
                                                        {"//a", "/a"},    {"a//", "a/"}, {"", ""}};
    for (const auto& [in, out] : keys) EXPECT_EQ(S3Helper::normalizeKey(in), out) << in;
    const std::pair<const char*, const char*> folders[] = {
        {"a/b/", "b"}, {"a/b/c.mxf", "b"}, {"b/", "b"}, {"dir/other/", "other"}};
    for (const auto& [in, out] : folders) EXPECT_EQ(S3Helper::folderName(in), out) << in;
    const std::pair<std::uint64_t, std::uint64_t> parts[] = {
        {0, 67108864},
        {10000000000ull, 67108864},
        {1000000000000ull, 100000000},
        {671088640001ull, 67108865},
    };
    for (const auto& [size, part] : parts) EXPECT_EQ(S3Helper::partSize(size), part) << size;
}

TEST(S3Helper, AddressingStyleFollowsTheEndpoint) {
    struct Case {
        const char* endpoint;  // "" : none in the text
        const char* bucket;
        const char* start;
    } cases[] = {
        {"", "examplebucket", "https://examplebucket.s3.amazonaws.com/a%20b.mxf?X-Amz-"},
        {"", "my.bucket", "https://s3.amazonaws.com/my.bucket/a%20b.mxf?X-Amz-"},
        {"localhost:9000", "media", "https://localhost:9000/media/a%20b.mxf?X-Amz-"},
        {"http://127.0.0.1:5000/", "media", "http://127.0.0.1:5000/media/a%20b.mxf?X-Amz-"},
        {"http://[::1]:5000", "media", "http://[::1]:5000/media/a%20b.mxf?X-Amz-"},
        {"https://store.example", "media", "https://media.store.example/a%20b.mxf?X-Amz-"},
    };
    for (const auto& c : cases) {
        std::string text = R"({"access_key":"AK","secret_key":"SK")";
        if (*c.endpoint) text += std::string(R"(,"s3_endpoint":")") + c.endpoint + "\"";
        AwsCredentialHelper creds("s3://x/y", 0, text + "}");
        S3Helper s3(creds);
        const std::string url = s3.presignedGetUrl(c.bucket, "/a b.mxf", 60);
        EXPECT_EQ(url.rfind(c.start, 0), 0u) << url;
    }
}

TEST(AwsCredentialHelper, DefaultPolicyNamesBucketAndKey) {
    Poco::JSON::Parser parser;
    auto read =
        parser.parse(defaultSessionPolicy(AwsCredentialHelper::Source, "s3://media/in/clip.mxf"))
            .extract<Poco::JSON::Object::Ptr>();
    auto statements = read->getArray("Statement");
    ASSERT_EQ(statements->size(), 2u);
    EXPECT_EQ(statements->getObject(0)->getValue<std::string>("Resource"), "arn:aws:s3:::media");
    EXPECT_EQ(statements->getObject(0)->getValue<std::string>("Action"), "s3:ListBucket");
    EXPECT_EQ(statements->getObject(1)->getValue<std::string>("Resource"),
              "arn:aws:s3:::media/in/clip.mxf");
    auto write =
        parser.parse(defaultSessionPolicy(AwsCredentialHelper::Destination, "s3://out/a\"b.mxf"))
            .extract<Poco::JSON::Object::Ptr>();
    auto w = write->getArray("Statement")->getObject(0);
    EXPECT_EQ(w->getValue<std::string>("Resource"), "arn:aws:s3:::out/a\"b.mxf");
    EXPECT_EQ(w->getArray("Action")->getElement<std::string>(4), "s3:PutObject");
}

TEST(AwsCredentialHelper, ConfigurationAndCacheKeyFromTheText) {
    const std::string secret = "very-secret-value";
    AwsCredentialHelper h("s3://bucket/out/a.mxf", AwsCredentialHelper::Destination,
                          R"({"access_key":"AK","secret_key":")" + secret +
                              R"(","s3_region":"","s3_endpoint":"","sts_region":"eu-west-1",)"
                              R"("sts_endpoint":"127.0.0.1:9"})");
    const ClientConfiguration s3 = h.clientConfiguration(AwsCredentialHelper::S3);
    EXPECT_EQ(s3.region, "us-east-1");
    EXPECT_EQ(s3.endpointOverride, "");
    EXPECT_EQ(endpointOf(s3), "https://s3.amazonaws.com");
    const ClientConfiguration sts = h.clientConfiguration(AwsCredentialHelper::STS);
    EXPECT_EQ(sts.region, "eu-west-1");
    EXPECT_EQ(endpointOf(sts), "https://127.0.0.1:9");
    const std::string key = h.cacheKey();
    EXPECT_EQ(key.rfind("s3_up_s3://bucket/out/a.mxf", 0), 0u);
    EXPECT_EQ(key.find(secret), std::string::npos);
    AwsCredentialHelper other("s3://bucket/out/a.mxf", AwsCredentialHelper::Source, "{}");
    EXPECT_EQ(other.cacheKey().rfind("s3_down_", 0), 0u);
    EXPECT_NE(other.cacheKey().substr(8), key.substr(6));

    // Keys of the text win; a text that is no JSON object is refused at once.
    EXPECT_EQ(h.credentials().accessKeyId, "AK");
    EXPECT_ANY_THROW(AwsCredentialHelper("s3://b/k", 0, "[1]"));
    EXPECT_ANY_THROW(AwsCredentialHelper("s3://b/k", 0, "not json"));
    AwsCredentialHelper none("s3://b/k", 0, "");
    EXPECT_TRUE(none.credentials().empty());
}

// The machine's own sources: environment first, then the shared file (session token kept).
TEST(AwsCredentialHelper, MachineChainWhenTheTextHasNoKeys) {
    vt::TempDir dir("creds");
    {
        std::ofstream f(dir / "credentials");
        f << "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n"
             "aws_session_token = FILETOKEN\n[other]\naws_access_key_id = OTHER\n"
             "aws_secret_access_key = OTHERSECRET\n";
    }
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").c_str(), 1);
    ::setenv("AWS_CONFIG_FILE", (dir / "none").c_str(), 1);
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    ::unsetenv("AWS_PROFILE");
    long life = 0;
    // Only "access_key": the text gives no keys, the file does.
    AwsCredentialHelper onlyKey("s3://b/1", 0, R"({"access_key":"X"})");
    AwsCredentials c = onlyKey.assumeRole(life);
    EXPECT_EQ(c.accessKeyId, "FILEKEY");
    EXPECT_EQ(c.sessionToken, "FILETOKEN");
    EXPECT_EQ(life, 10000);
    ::setenv("AWS_PROFILE", "other", 1);
    EXPECT_EQ(AwsCredentialHelper("s3://b/2", 0, "{}").assumeRole(life).accessKeyId, "OTHER");
    ::setenv("AWS_ACCESS_KEY_ID", "ENVKEY", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "ENVSECRET", 1);
    EXPECT_EQ(AwsCredentialHelper("s3://b/3", 0, "{}").assumeRole(life).accessKeyId, "ENVKEY");
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", (dir / "none").c_str(), 1);
    EXPECT_TRUE(AwsCredentialHelper("s3://b/4", 0, "{}").credentials().empty());
}

TEST(AwsCredentialHelper, SidesOfARequest) {
    std::ostringstream replies;
    sarnel::core::Request body(replies);
    const std::string text =
        R"({"action":"CopyFile","id":"a","repository_root":"s3://bucket","filename":"dir\\clip.mxf",)"
        R"("dst_repository_root":"s3://bucket/out/","dst_filename":"a.mxf",)"
        R"("extra_creds":"{\"access_key\":\"S\",\"secret_key\":\"s\"}","dst_extra_creds":"{}"})";
    ASSERT_TRUE(body.parseBody(text.data(), text.size()));
    auto source = AwsCredentialHelper::create(body, AwsCredentialHelper::Source);
    EXPECT_EQ(source->url(), "s3://bucket/dir/clip.mxf");
    EXPECT_EQ(source->credentials().accessKeyId, "S");
    auto destination = AwsCredentialHelper::create(body, AwsCredentialHelper::Destination);
    EXPECT_EQ(destination->url(), "s3://bucket/out/a.mxf");
    EXPECT_EQ(destination->cacheKey().rfind("s3_up_s3://bucket/out/a.mxf", 0), 0u);

    sarnel::core::Request path(replies);
    ASSERT_TRUE(path.parsePath("/vapi/GetFile/key/a.mxf"));
    EXPECT_THROW(AwsCredentialHelper::create(path, AwsCredentialHelper::Source),
                 Poco::NullPointerException);
}

class CapturingChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override { messages.push_back(msg); }
    std::vector<Poco::Message> messages;
};

TEST(AwsCustomLogger, LevelsAndRedaction) {
    const std::pair<int, LogLevel> installed[] = {
        {1, LogLevel::Fatal}, {2, LogLevel::Fatal}, {3, LogLevel::Error}, {4, LogLevel::Warn},
        {5, LogLevel::Info},  {6, LogLevel::Info},  {7, LogLevel::Debug}, {8, LogLevel::Trace}};
    for (const auto& [priority, level] : installed) EXPECT_EQ(awsLogLevel(priority), level);

    Poco::AutoPtr<CapturingChannel> channel(new CapturingChannel);
    Poco::Logger& logger = Poco::Logger::get("aws.log");
    logger.setChannel(channel);
    logger.setLevel(Poco::Message::PRIO_TRACE);
    AwsCustomLogger sink(LogLevel::Trace);
    sink.Log(LogLevel::Fatal, "tag", "%s %d", "fatal", 1);
    sink.Log(LogLevel::Error, "tag", "error");
    sink.Log(LogLevel::Warn, "tag", "warn");
    sink.Log(LogLevel::Info, "tag", "info");
    std::ostringstream s;
    s << "> GET /k?X-Amz-Signature=abc123&x=1 HTTP/1.1\r\nAuthorization: AWS4-HMAC-SHA256 "
         "Credential=AK/x, Signature=deadbeef\r\nx-amz-security-token: TOKEN\r\n";
    sink.LogStream(LogLevel::Debug, "tag", s);
    ASSERT_EQ(channel->messages.size(), 5u);
    EXPECT_EQ(channel->messages[0].getPriority(), Poco::Message::PRIO_FATAL);
    EXPECT_EQ(channel->messages[0].getText(), "fatal 1");
    EXPECT_EQ(channel->messages[0].getSource(), "tag");
    EXPECT_EQ(channel->messages[1].getPriority(), Poco::Message::PRIO_ERROR);
    EXPECT_EQ(channel->messages[2].getPriority(), Poco::Message::PRIO_WARNING);
    EXPECT_EQ(channel->messages[3].getPriority(), Poco::Message::PRIO_INFORMATION);
    const std::string redacted = channel->messages[4].getText();
    EXPECT_EQ(redacted.find("abc123"), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find("deadbeef"), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find("TOKEN"), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("x=1"), std::string::npos) << redacted;

    // The "aws.log" level still filters; after Stop the sink reads Off.
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    sink.Log(LogLevel::Debug, "tag", "hidden");
    EXPECT_EQ(channel->messages.size(), 5u);
    sink.Stop();
    EXPECT_EQ(sink.GetLogLevel(), LogLevel::Off);
}

}  // namespace
