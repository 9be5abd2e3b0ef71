// GetDekTecDevices over HTTP: the service's scan runs the worker on the card kit the
// environment names and offers each free port under its DekTec address.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdlib>
#include <fstream>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

const std::string kRequest = R"({"action":"GetDekTecDevices","id":""})";

}  // namespace

TEST(ServiceDekTecDevices, TheScanOffersEachFreePort) {
    vt::TempDir dir("dektec_http");
    std::ofstream(dir / "kit.txt") << R"(backend=sim
card serial=2174000077 type=2174 pci_slot=6 name=DTA-2174
port number=1 direction=input caps=asi,sdi
port number=2 direction=input caps=asi,sdi
port number=3 direction=output caps=asi,sdi
port number=4 direction=output caps=hdsdi,sdi
)";
    ::setenv("VONTRIX_CARDKIT_FILE", (dir / "kit.txt").c_str(), 1);
    {
        vt::ProjectService service;
        const Object::Ptr doc = service.postObject(kRequest);
        const Array::Ptr inputs = doc->getArray("inputs");
        const Array::Ptr outputs = doc->getArray("outputs");
        ASSERT_EQ(inputs->size(), 2u);
        ASSERT_EQ(outputs->size(), 2u);
        const Object::Ptr in2 = inputs->getObject(1);
        EXPECT_EQ(in2->getValue<std::string>("type"), "ASI/SDI");
        EXPECT_EQ(in2->getValue<std::string>("name"), "DTA-2174");
        EXPECT_EQ(in2->getValue<int>("pci_slot"), 6);
        EXPECT_EQ(in2->getValue<int64_t>("serial_number"), 2174000077);
        EXPECT_EQ(in2->getValue<int>("port"), 2);
        EXPECT_EQ(in2->getValue<std::string>("url"), "DekTec://2174000077:2");
        EXPECT_EQ(outputs->getObject(0)->getValue<std::string>("url"), "DekTec://2174000077:3");
        EXPECT_EQ(outputs->getObject(1)->getValue<std::string>("type"), "HD-SDI");
        // The GPU list keeps its own form beside it.
        EXPECT_TRUE(service.post(R"({"action":"GetGpuDevices","id":""})").isArray());
    }
    ::setenv("VONTRIX_CARDKIT_FILE", (dir / "missing.txt").c_str(), 1);
    vt::ProjectService service;
    const st::Reply reply = service.postRaw(kRequest);
    EXPECT_EQ(reply.body, R"({"inputs":[],"outputs":[]})");
    ::unsetenv("VONTRIX_CARDKIT_FILE");
}
