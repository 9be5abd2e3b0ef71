// The service keeps at most 20 project instances: the 21st key closes an idle one, the oldest
// of the lowest state, and never a running analysis while an idle instance is left.
#include <gtest/gtest.h>

#include <thread>

#include "service_client.h"
#include "test_support.h"

namespace {

std::string request(const std::string& action, const std::string& id, const std::string& file) {
    return "{\"action\":\"" + action + "\",\"id\":\"" + id + "\",\"program_id\":0,\"filename\":\"" +
           file + "\",\"video_parameters\":[7]," + vt::kStartSettings + "}";
}

TEST(ProjectPool, TwentyFirstKeyClosesTheOldestClosedInstance) {
    const auto clip =
        vt::makeMedia("short.nut", "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v ffv1");
    vt::ProjectService service;

    // Started and not polled since: the instance counts as analysing however fast its worker is.
    EXPECT_EQ(
        service.postObject(request("Start", "running", clip.string()))->optValue<int>("result", -1),
        0);
    // 19 projects that a file description made and left open; the first is older by more than
    // a second. (A poll of an unknown id makes no project.)
    for (int i = 0; i < 19; ++i) {
        const auto reply =
            service.postObject(request("GetFileInfo", "idle" + std::to_string(i), clip.string()));
        EXPECT_TRUE(reply->has("guid"));
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_TRUE(service.postObject(request("GetFileInfo", "newest", clip.string()))->has("guid"));

    const std::string log = service.log();
    EXPECT_NE(log.find("VAPI instances limit reached. Closing idle0_0"), std::string::npos);
    EXPECT_EQ(log.find("Closing running_0"), std::string::npos);
    // The evicted project is opened again by its next request.
    EXPECT_TRUE(
        service.postObject(request("GetProgress", "idle0", clip.string()))->has("progress_status"));
    EXPECT_EQ(
        service.postObject(request("Stop", "running", clip.string()))->optValue<int>("result", -1),
        0);
}

}  // namespace
