// GetGpuDevices over HTTP: the service's scan runs the worker once and lists every OpenCL
// platform it finds, here PoCL; without any OpenCL driver the list is empty.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>

#include <cstdlib>

#include "service_client.h"
#include "test_support.h"

using Poco::JSON::Array;

TEST(ServiceGpuDevices, TheScanListsTheOpenClPlatformsAndNothingWithoutADriver) {
    {
        vt::ProjectService service;
        const Array::Ptr list =
            service.post("{\"action\":\"GetGpuDevices\",\"id\":\"\"}").extract<Array::Ptr>();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->getObject(0)->getValue<int>("id"), 0);
        EXPECT_EQ(list->getObject(0)->getValue<std::string>("name"), "Portable Computing Language");
    }
    // The ICD loader finds its drivers through OCL_ICD_VENDORS: an empty folder hides them.
    vt::TempDir none("no_icd");
    ::setenv("OCL_ICD_VENDORS", none.dir().c_str(), 1);
    vt::ProjectService service;
    const Array::Ptr list =
        service.post("{\"action\":\"GetGpuDevices\",\"id\":\"\"}").extract<Array::Ptr>();
    EXPECT_EQ(list->size(), 0u);
    ::unsetenv("OCL_ICD_VENDORS");
}
