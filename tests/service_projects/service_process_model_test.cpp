// The service and its workers as processes: a worker holds none of the service's sockets, so a
// service killed while it runs can be started again at once on the same ports; the restarted
// service's Delete takes back the project that the dead one held.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "VontrixAPI.h"
#include "service_client.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Ends a worker that outlived its service, whatever the test's outcome.
struct WorkerOwner {
    // A pid of 0 or -1 must never reach kill: 0 would signal the test's own process group, and -1
    // every process it may signal.
    pid_t pid = -1;
    ~WorkerOwner() {
        if (pid > 0) kill(pid, SIGKILL);
    }
};

// The service process of an installation: its command line names the installation's root.
pid_t servicePid(const st::Installation& inst) {
    const std::string root = "--root=" + inst.root().string();
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // /proc also holds entries that are not processes; only names made of digits alone are
        // pids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = vt::readFile(e.path() / "cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes; as spaces they can be
        // compared with one plain string.
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        // The match must begin at position 0, so a process that merely mentions this path among
        // its later arguments is not taken for the service.
        if (cmdline.find(inst.program().string() + " " + root) == 0) return std::stoi(name);
    }
    return -1;
}

// Builds the body by plain joining, without escaping; extra holds ready JSON members and no
// leading comma.
std::string request(const std::string& action, const std::string& id,
                    const std::string& extra = "") {
    return "{\"action\":\"" + action + "\",\"id\":\"" + id + "\",\"program_id\":0" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// Folds another status, unreadable JSON and a missing "result" into -1, so that comparing with 0
// is enough.
int resultOf(const st::Reply& reply) {
    if (reply.status != 200) return -1;
    try {
        return Poco::JSON::Parser()
            .parse(reply.body)
            .extract<Poco::JSON::Object::Ptr>()
            ->optValue<int>("result", -1);
    } catch (const Poco::Exception&) {
        return -1;
    }
}

TEST(ServiceProcessModel, AKilledServiceRestartsAtOnceAndDeleteTakesItsProjectBack) {
    // Two minutes of video, 3000 frames, keep the worker busy while its service is killed.
    const fs::path clip = vt::makeMedia(
        "long.ts",
        "-f lavfi -i testsrc2=s=640x360:r=25:d=120 -c:v mpeg2video -q:v 10 -g 25 -f mpegts");
    st::Installation inst;
    auto first = std::make_unique<st::ServiceProcess>(inst);
    ASSERT_TRUE(first->waitListening()) << first->output();
    const st::Reply started =
        st::httpRequest(inst.httpPort(), "POST", "/vapi",
                        request("Start", "crash",
                                "\"filename\":\"" + clip.string() +
                                    "\",\"video_parameters\":[7,8]," + vt::kStartSettings));
    ASSERT_EQ(resultOf(started), 0) << started.body;
    // Owned before the first check on it, because a failing ASSERT leaves the test at once.
    WorkerOwner worker{vt::waitForWorkerPid("crash_0")};
    ASSERT_GT(worker.pid, 0);

    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(worker.pid) + "/fd")) {
        std::error_code ec;
        // A socket's link reads "socket:[inode]". With the error code, a descriptor closed since
        // the listing gives an empty path instead of an exception.
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        EXPECT_EQ(target.find("socket:"), std::string::npos)
            << "the worker holds a socket of the service: fd " << fd.path().filename();
    }

    const pid_t service = servicePid(inst);
    ASSERT_GT(service, 0);
    // SIGKILL cannot be caught, so the service gets no chance to tidy up.
    ASSERT_EQ(kill(service, SIGKILL), 0);
    first->wait(std::chrono::seconds(10));
    // Signal 0 delivers nothing and only tests that the process exists.
    ASSERT_EQ(kill(worker.pid, 0), 0) << "the worker outlives its service";

    st::ServiceProcess second(inst);
    ASSERT_TRUE(second.waitListening(std::chrono::seconds(10))) << second.output();
    const auto asked = std::chrono::steady_clock::now();
    const st::Reply progress =
        st::httpRequest(inst.httpPort(), "POST", "/vapi", request("GetProgress", "crash"));
    EXPECT_EQ(progress.status, 200) << "the restarted service answers";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));

    // Checked before the Delete, since "not found" afterwards proves nothing unless the project
    // was there.
    ASSERT_EQ(Vontrix_IsProjectOpened("crash_0"), 0)
        << "the dead service's project is in the table";
    const st::Reply deleted =
        st::httpRequest(inst.httpPort(), "POST", "/vapi", request("Delete", "crash"));
    EXPECT_EQ(resultOf(deleted), 0) << deleted.body;
    EXPECT_EQ(Vontrix_IsProjectOpened("crash_0"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND)
        << "Delete freed the slot";
    // Polls for at most 500 x 10 ms, 5 seconds.
    for (int i = 0; i < 500 && vt::workerPid("crash_0") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vt::workerPid("crash_0"), -1) << "and ended the worker";
    EXPECT_EQ(second.stop(SIGTERM), 0) << second.output();
}

}  // namespace
