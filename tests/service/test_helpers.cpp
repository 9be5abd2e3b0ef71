// Installation folders, secret masking and result-code texts.
#include "core/Paths.h"
#include "core/SecretMask.h"
#include "projects/ResultCodes.h"

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace sarnel;

TEST(Paths, FoldersFollowRootAndOut)
{
    auto& paths = core::Paths::instance();
    paths.setFromExecutable("/opt/inst/VAPI/bin/SarnelService");
    EXPECT_EQ(paths.exeDir(), "/opt/inst/VAPI/bin/");
    EXPECT_EQ(paths.root(), "/opt/inst/");
    EXPECT_EQ(paths.logDir(), "/opt/inst/VAPI/log/");
    EXPECT_EQ(paths.outDir(), "/opt/inst/out/");
    EXPECT_EQ(paths.vapiOutDir(), "/opt/inst/VAPI/out/");
    EXPECT_EQ(paths.reportServerDir(), "/opt/inst/Vellumor/");
    EXPECT_THROW(paths.setFromExecutable("/b/SarnelService"), std::string);

    paths.setRoot("/srv/Prüfung");
    EXPECT_EQ(paths.root(), "/srv/Prüfung/");
    EXPECT_EQ(paths.htdocsDir(), "/srv/Prüfung/httpd/htdocs/");
    EXPECT_EQ(paths.phpDir(), "/srv/Prüfung/php/");
    paths.setOutDir("/results");
    EXPECT_EQ(paths.outDir(), "/results/");  // handlers join names straight onto it
    paths.setRoot("/srv/x/");
    EXPECT_EQ(paths.outDir(), "/srv/x/out/");
    EXPECT_THROW(paths.setRoot(""), std::string);
}

TEST(SecretMask, CredentialsNeverReachTheLog)
{
    EXPECT_EQ(core::maskUrlSecrets("https://user:hunter2@host/a.mxf"), "https://user:******@host/a.mxf");
    EXPECT_EQ(core::maskUrlSecrets("https://b.s3.amazonaws.com/k?X-Amz-Credential=AK&X-Amz-Signature=ff&part=1"),
              "https://b.s3.amazonaws.com/k?X-Amz-Credential=******&X-Amz-Signature=******&part=1");
    EXPECT_EQ(core::maskUrlSecrets("C:\\media\\a.mxf"), "C:\\media\\a.mxf");

    Poco::JSON::Parser parser;
    auto object = parser
                      .parse(R"({"password":"p1","dst_password":"p2","extra_creds":{"k":"v"},"dst_extra_creds":"c",)"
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

TEST(ResultCodes, NamesAndTexts)
{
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
        {47, "DTAPI_ERROR_CANNOT_CONNECT_TO_OUTPUT_DEVICE", "DTAPI_ERROR_CANNOT_CONNECT_TO_OUTPUT_DEVICE"},
        {56, "DTAPI_ERROR_PORT_ALREADY_IN_USE", "Port already in use"},
        {57, "Unknown error code", "Unknown error code"},
        {-1, "Unknown error code", "Unknown error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(projects::resultCodeName(c.code), c.name) << c.code;
        EXPECT_STREQ(projects::resultCodeText(c.code), c.text) << c.code;
    }
}
