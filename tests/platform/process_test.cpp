// Starting, watching, reaping and ending processes; priority classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/Process.h"
#include "test_support.h"

namespace {

using namespace vontrix::platform;

TEST(Process, ExitCodeOfAnEndedChildIsKeptAndNoZombieStays) {
    ProcessIdentity p;
    ASSERT_EQ(spawnProcess("/bin/sh", {"-c", "exit 3"}, &p), SpawnResult::Started);
    EXPECT_GT(p.pid, 0);
    // A pid can be reused, so the start time is the second half of the identity and has to be
    // filled in.
    EXPECT_NE(p.start_time, 0u);
    ASSERT_TRUE(waitForExit(p, 5000));
    int code = 0;
    ASSERT_TRUE(exitCode(p, &code));
    EXPECT_EQ(code, 3);
    // A zombie keeps its /proc entry until its parent collects it. The exit code was still
    // readable above, so it does not depend on that entry.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(p.pid))) << "reaped";
}

TEST(Process, MissingAndNonExecutableProgramsAreTold) {
    vt::TempDir dir("spawn");
    EXPECT_EQ(spawnProcess((dir / "nothing").string(), {}, nullptr), SpawnResult::NotFound);
    { std::ofstream(dir / "script") << "#!/bin/sh\n"; }
    // A stream creates files without execute permission, so the program is found but cannot be
    // run, which is told apart from NotFound.
    EXPECT_EQ(spawnProcess((dir / "script").string(), {}, nullptr), SpawnResult::Failed);
}

TEST(Process, LivenessFollowsThePidAndItsStartTime) {
    ProcessIdentity p;
    ASSERT_EQ(spawnProcess("/bin/sleep", {"30"}, &p), SpawnResult::Started);
    EXPECT_TRUE(isAlive(p));
    ProcessIdentity reused = p;
    reused.start_time += 1;  // the same pid, some other process
    EXPECT_FALSE(isAlive(reused));
    EXPECT_TRUE(isAlive(currentProcess()));

    EXPECT_TRUE(setPriorityClass(p, PRIORITY_CLASS_BELOW_NORMAL));
    // Raising the nice value needs no privilege, so this works for an ordinary user.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(p.pid)), 10);

    // The next check does not wait, so the child must already count as ended when this returns.
    EXPECT_TRUE(terminateProcess(p));
    EXPECT_FALSE(isAlive(p));
    int code = 0;
    EXPECT_TRUE(exitCode(p, &code));
    EXPECT_EQ(code, -1) << "ended by a signal";
    // The test process cannot end while it waits, so the call has to give up and return false.
    EXPECT_FALSE(waitForExit(currentProcess(), 50));
}

TEST(Process, PriorityClassesMapToNiceLevels) {
    const struct {
        uint32_t priorityClass;
        int nice;
    } cases[] = {{PRIORITY_CLASS_IDLE, 19},  {PRIORITY_CLASS_BELOW_NORMAL, 10},
                 {PRIORITY_CLASS_NORMAL, 0}, {PRIORITY_CLASS_ABOVE_NORMAL, -5},
                 {PRIORITY_CLASS_HIGH, -10}, {PRIORITY_CLASS_REALTIME, -15}};
    for (const auto& c : cases) {
        // 99 lies outside the nice range, so a call that succeeds without writing its result is
        // noticed.
        int nice = 99;
        EXPECT_TRUE(niceForPriorityClass(c.priorityClass, &nice));
        EXPECT_EQ(nice, c.nice) << std::hex << c.priorityClass;
    }
    int nice = 0;
    EXPECT_FALSE(niceForPriorityClass(0x1234, &nice));
}

}  // namespace
