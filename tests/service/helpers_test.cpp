// Installation folders, secret masking, result-code texts, hidden strings and numbered names.
#include "core/OutboundGuard.h"
#include "core/Paths.h"
#include "core/SecretMask.h"
#include "core/VAPIException.h"
#include "core/util/HiddenString.h"
#include "core/util/NumberedName.h"
#include "projects/ResultCodes.h"

#include <Poco/SHA2Engine.h>

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

using namespace sarnel;

TEST(Paths, FoldersFollowRootAndOut) {
    auto& paths = core::Paths::instance();
    paths.setFromExecutable("/opt/inst/VAPI/bin/SarnelService");
    EXPECT_EQ(paths.exeDir(), "/opt/inst/VAPI/bin/");
    EXPECT_EQ(paths.root(), "/opt/inst/");
    EXPECT_EQ(paths.logDir(), "/opt/inst/VAPI/log/");
    EXPECT_EQ(paths.outDir(), "/opt/inst/out/");
    EXPECT_EQ(paths.vapiOutDir(), "/opt/inst/VAPI/out/");
    EXPECT_EQ(paths.reportServerDir(), "/opt/inst/Vellumor/");
    EXPECT_THROW(paths.setFromExecutable("/b/SarnelService"), std::string);
    // The installation tree scripts/run lays out has the program in <root>/bin/.
    paths.setFromExecutable("/work/build/install/bin/SarnelService");
    EXPECT_EQ(paths.root(), "/work/build/install/");
    EXPECT_EQ(paths.logDir(), "/work/build/install/VAPI/log/");

    paths.setRoot("/srv/Prüfung");
    EXPECT_EQ(paths.root(), "/srv/Prüfung/");
    EXPECT_EQ(paths.htdocsDir(), "/srv/Prüfung/httpd/htdocs/");
    EXPECT_EQ(paths.phpDir(), "/srv/Prüfung/php/");
    paths.setOutDir("/results");
    EXPECT_EQ(paths.outDir(), "/results/");  // handlers join names straight onto it
    paths.setRoot("/srv/x/");
    EXPECT_EQ(paths.outDir(), "/srv/x/out/");
    EXPECT_THROW(paths.setRoot(""), std::string);

    // tools and workers run in other folders, so relative folders are taken from ours
    const std::string here = std::filesystem::current_path().string();
    paths.setRoot("inst");
    EXPECT_EQ(paths.root(), here + "/inst/");
    EXPECT_EQ(paths.logDir(), here + "/inst/VAPI/log/");
    paths.setOutDir("results");
    EXPECT_EQ(paths.outDir(), here + "/results/");
}

TEST(SecretMask, CredentialsNeverReachTheLog) {
    EXPECT_EQ(core::maskUrlSecrets("https://user:hunter2@host/a.mxf"),
              "https://user:******@host/a.mxf");
    EXPECT_EQ(core::maskUrlSecrets(
                  "https://b.s3.amazonaws.com/k?X-Amz-Credential=AK&X-Amz-Signature=ff&part=1"),
              "https://b.s3.amazonaws.com/k?X-Amz-Credential=******&X-Amz-Signature=******&part=1");
    EXPECT_EQ(core::maskUrlSecrets("C:\\media\\a.mxf"), "C:\\media\\a.mxf");

    Poco::JSON::Parser parser;
    auto object =
        parser
            .parse(
                R"({"password":"p1","dst_password":"p2","extra_creds":{"k":"v"},"dst_extra_creds":"c",)"
                R"("filename":"s3://key:secret@bucket/a","list":["ftp://u:pw@h/x"],"name":"visible"})")
            .extract<Poco::JSON::Object::Ptr>();
    core::maskSecrets(object);
    std::ostringstream printed;
    object->stringify(printed);
    const std::string text = printed.str();
    for (const char* secret : {"p1", "p2", "\"v\"", "\"c\"", "secret", "pw@"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_NE(text.find("visible"), std::string::npos);
}

TEST(SecretMask, OptionValuesAreMaskedWhereverTheyStand) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"mysql --password hunter2 -e x", "mysql --password ****** -e x"},
        {"--password=hunter2 -p hunter3", "--password=****** -p ******"},
        {"tool --api-key=k -p", "tool --api-key=****** -p"},
        {"--Secret-Token\thunter2", "--Secret-Token\t******"},
        {"ffmpeg -preset fast -pix_fmt yuv420p", "ffmpeg -preset fast -pix_fmt yuv420p"},
        {"a - b --verbose -x", "a - b --verbose -x"},
        // A printed JSON document: the value ends with its string.
        {R"(["--password","hunter2","-v"])", R"(["--password","******","-v"])"},
        {R"({"cmd":"-p hunter2","name":"job"})", R"({"cmd":"-p ******","name":"job"})"},
        {R"(-p "pass\"word" next)", R"(-p "******" next)"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::maskSecretText(c.text), c.masked) << c.text;
    EXPECT_EQ(core::maskCommandLine({"sh", "-c", "x --password=a -p b", "--token", "c", "-p=d"}),
              (std::vector<std::string>{"sh", "-c", "x --password=****** -p ******", "--token",
                                        "******", "-p=******"}));
}

TEST(ResultCodes, NamesAndTexts) {
    struct Case {
        int code;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {0, "OK", "OK"},
        {4, "CANNOT_FIND_VONTRIX_DIRECTORY", "internal error"},
        {7, "ERROR_OPENING_INPUT_FILE", "error opening file"},
        {12, "INVALID ERROR 12", "INVALID ERROR 12"},
        {41, "Unknown error code", "Unknown error code"},
        {44, "VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING", "internal error"},
        {47, "DTAPI_ERROR_CANNOT_CONNECT_TO_OUTPUT_DEVICE",
         "DTAPI_ERROR_CANNOT_CONNECT_TO_OUTPUT_DEVICE"},
        {56, "DTAPI_ERROR_PORT_ALREADY_IN_USE", "Port already in use"},
        {57, "Unknown error code", "Unknown error code"},
        {-1, "Unknown error code", "Unknown error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(projects::resultCodeName(c.code), c.name) << c.code;
        EXPECT_STREQ(projects::resultCodeText(c.code), c.text) << c.code;
    }
}

namespace {

// Stores plain bytes the way the program's records are stored.
std::vector<std::uint8_t> scramble(const std::string& plain, std::uint8_t chaining,
                                   std::uint8_t key, bool upperCaseCheckText = false) {
    std::string hex;
    for (unsigned char c : plain) {
        char digits[3];
        std::snprintf(digits, sizeof digits, upperCaseCheckText ? "%02X" : "%02x", c);
        hex += digits;
    }
    Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_512);
    sha.update(hex);
    const auto& digest = sha.digest();
    std::vector<std::uint8_t> record(1 + digest.size());
    record[0] = 0x5a;
    std::copy(digest.begin(), digest.end(), record.begin() + 1);
    std::uint8_t previous = chaining;
    for (unsigned char c : plain) {
        const auto stored = static_cast<std::uint8_t>(c ^ previous ^ key);
        record.push_back(stored);
        previous = stored;
    }
    return record;
}

std::string recovered(const std::vector<std::uint8_t>& record, std::uint8_t chaining,
                      std::uint8_t key) {
    auto plain = util::recoverHiddenString(record.data(), record.size(), chaining, key);
    return std::string(plain.begin(), plain.end());
}

std::string failure(const std::vector<std::uint8_t>& record, std::uint8_t chaining,
                    std::uint8_t key) {
    try {
        recovered(record, chaining, key);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

TEST(HiddenString, RecoversAndProvesThePlainBytes) {
    const std::string secret = "a passphrase of the log cipher";
    auto record = scramble(secret, 0x3c, 0xa7);
    EXPECT_EQ(recovered(record, 0x3c, 0xa7), secret);
    EXPECT_EQ(recovered(scramble("x", 1, 2), 1, 2), "x");  // 66 bytes: one plain byte

    EXPECT_EQ(failure(std::vector<std::uint8_t>(65, 0), 0, 0),
              "Data does not have the required size");
    auto changed = record;
    changed[70] ^= 0x01;
    EXPECT_EQ(failure(changed, 0x3c, 0xa7), "Mismatch should never happen");
    EXPECT_EQ(failure(record, 0x3d, 0xa7), "Mismatch should never happen");
    EXPECT_EQ(failure(scramble(secret, 0x3c, 0xa7, true), 0x3c, 0xa7),
              "Mismatch should never happen");
}

TEST(NumberedName, KeepsOrNumbers) {
    EXPECT_EQ(util::numberedName("", false, 3), "");
    EXPECT_EQ(util::numberedName("key", false, 0), "key_0");
    EXPECT_EQ(util::numberedName("key", false, -1), "key");
    EXPECT_EQ(util::numberedName("key", true, 5), "key");
}

// Which addresses a client may make the service connect to, with and without the setting.
TEST(OutboundGuard, LoopbackLinkLocalAndOwnAddressesNeedTheSetting) {
    using Poco::Net::IPAddress;
    struct Case {
        const char* list;
        const char* address;
        int port;
        bool allowed;
    };
    const Case cases[] = {
        {"", "127.0.0.1", 80, false},
        {"", "127.3.4.5", 80, false},
        {"", "::1", 80, false},
        {"", "::ffff:127.0.0.1", 80, false},
        {"", "0.0.0.0", 80, false},
        {"", "169.254.169.254", 80, false},
        {"", "fe80::1", 80, false},
        {"", "192.0.2.10", 80, true},
        {"", "2001:db8::1", 443, true},
        {"127.0.0.1", "127.0.0.1", 9000, true},
        {"127.0.0.1:9000", "127.0.0.1", 9000, true},
        {"127.0.0.1:9000", "127.0.0.1", 9001, false},
        {"127.0.0.0/8", "127.9.9.9", 1, true},
        {"[::1]:5000; 10.0.0.0/8", "::1", 5000, true},
        {"[::1]:5000", "::1", 5001, false},
        {"[fe80::]/10", "fe80::abcd", 80, true},
        {"not an address;127.0.0.1:7", "127.0.0.1", 7, true},
    };
    for (const auto& c : cases) {
        sarnel::core::setOutboundAllowList(c.list);
        EXPECT_EQ(sarnel::core::outboundAllowed(IPAddress(c.address), c.port), c.allowed)
            << "[" << c.list << "] " << c.address << ":" << c.port;
    }
    sarnel::core::setOutboundAllowList("");
    EXPECT_THROW(sarnel::core::checkOutboundUrl("http://localhost:8080/x"),
                 sarnel::core::VAPIException);
    EXPECT_THROW(sarnel::core::checkOutboundUrl("rtsp://user:pw@127.0.0.1/live"),
                 sarnel::core::VAPIException);
    EXPECT_NO_THROW(sarnel::core::checkOutboundUrl("/media/clip.mxf"));
    EXPECT_NO_THROW(sarnel::core::checkOutboundUrl("s3://bucket/clip.mxf"));
    EXPECT_NO_THROW(sarnel::core::checkOutboundUrl("udp://@:1234"));
}
