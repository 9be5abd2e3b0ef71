// HTTPS: a client certificate passes only when it verifies against the configured CA.
#include "ServiceProcess.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

namespace {

TEST(ServiceTls, ClientCertificatesAreChecked) {
    st::Installation inst;
    st::ServiceProcess process(inst);
    ASSERT_TRUE(process.waitListening()) << process.output();
    const auto& certs = st::certificates();

    auto reply = st::httpsRequest(inst.httpsPort(), "/vapi/GetProgress/k", certs.clientCert(),
                                  certs.clientKey());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"error_code":14,"error_message":"no such project"})");

    EXPECT_ANY_THROW(st::httpsRequest(inst.httpsPort(), "/vapi/GetProgress/k", certs.selfCert(),
                                      certs.selfKey()));
    EXPECT_ANY_THROW(st::httpsRequest(inst.httpsPort(), "/vapi/GetProgress/k", "", ""));
    EXPECT_EQ(process.stop(SIGTERM), 0);
}

TEST(ServiceTls, WithoutConfiguredAuthorityEveryClientIsRefused) {
    st::Installation inst;
    inst.setRegistry("ssl.clientCAFile", "");
    st::ServiceProcess process(inst);
    ASSERT_TRUE(process.waitListening()) << process.output();
    const auto& certs = st::certificates();
    EXPECT_ANY_THROW(st::httpsRequest(inst.httpsPort(), "/vapi/GetProgress/k", certs.selfCert(),
                                      certs.selfKey()));
    EXPECT_ANY_THROW(st::httpsRequest(inst.httpsPort(), "/vapi/GetProgress/k", certs.clientCert(),
                                      certs.clientKey()));
    EXPECT_NE(inst.log().find("ssl.clientCAFile"), std::string::npos)
        << "the log says how to configure it";
    // ... and in which file: the full path of the one next to the program.
    EXPECT_NE(inst.log().find((inst.bin() / "SarnelService.properties").string()),
              std::string::npos)
        << inst.log();
    EXPECT_EQ(process.stop(SIGTERM), 0);
}

}  // namespace
