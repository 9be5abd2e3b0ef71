// The owner of a test's child processes: it ends the child's whole group, also what ignores
// SIGTERM, and a test program that fails, aborts or is killed mid-test leaves no process.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// True once none of the processes runs, polled for up to limit.
bool allEnded(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool any = false;
        for (pid_t p : pids) any |= vt::processRuns(p);
        if (!any) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(ChildProcess, OwnerEndsTheChildAndWhatItStarted) {
    struct Case {
        const char* name;
        const char* script;  // starts a grandchild and prints its pid
    };
    const Case cases[] = {
        {"plain", "sleep 60 & echo $!; wait"},
        {"ignores SIGTERM", "trap '' TERM; sleep 60 & echo $!; wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pid_t> pids;
        {
            vt::ChildProcess child("sh", {"-c", c.script});
            std::string line;
            ASSERT_TRUE(child.readLine(&line));
            pids = {child.pid(), std::stoi(line)};
            EXPECT_TRUE(vt::processRuns(pids[0]) && vt::processRuns(pids[1]));
            EXPECT_TRUE(vt::groupRuns(child.pid()));
        }
        EXPECT_TRUE(allEnded(pids, 2s)) << "left " << pids[0] << " or " << pids[1];
        EXPECT_FALSE(vt::groupRuns(pids[0]));
    }
}

TEST(ChildProcess, WaitGivesTheExitCodeOrNothingWhileItRuns) {
    vt::ChildProcess sleeper("sleep", {"60"});
    EXPECT_FALSE(sleeper.wait(50ms).has_value());
    EXPECT_TRUE(sleeper.running());
    sleeper.kill(SIGKILL);
    EXPECT_EQ(sleeper.wait(10s), 128 + SIGKILL);

    vt::ChildProcess three("sh", {"-c", "echo out; exit 3"});
    EXPECT_EQ(three.readAll(), std::vector<std::string>{"out"});
    EXPECT_EQ(three.wait(10s), 3);
    EXPECT_EQ(three.stop(), 3) << "stopping an ended child keeps its code";

    vt::ChildProcess forked([] { return 7; });
    EXPECT_EQ(forked.wait(10s), 7);

    vt::ChildProcess named("sh", {"-c", "echo \"$VT_NAME\""}, {{"VT_NAME", "value"}});
    std::string line;
    ASSERT_TRUE(named.readLine(&line));
    EXPECT_EQ(line, "value");
}

TEST(ChildProcess, ATestProgramThatGoesWrongLeavesNoProcess) {
    struct Case {
        const char* test;
        bool killFromOutside;  // as ctest's time-out does
        int exitCode;
    };
    const Case cases[] = {
        {"FailsWhileItsChildrenRun", false, 1},
        {"AbortsWhileItsChildrenRun", false, 128 + SIGABRT},
        {"HangsWhileItsChildrenRun", true, 128 + SIGKILL},
    };
    // The abort is meant: a sanitizer build leaves no report of it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options =
        (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "") + "handle_abort=0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        vt::ChildProcess demo(CHILD_PROCESS_DEMO, {std::string("--gtest_filter=Demo.") + c.test},
                              {{"ASAN_OPTIONS", options}});
        std::vector<pid_t> pids;
        std::string line;
        while (demo.readLine(&line) && line != "ready")
            if (line.rfind("child ", 0) == 0) pids.push_back(std::stoi(line.substr(6)));
        ASSERT_EQ(line, "ready");
        ASSERT_EQ(pids.size(), 5u);
        if (c.killFromOutside) demo.kill(SIGKILL);
        EXPECT_EQ(demo.wait(10s), c.exitCode);
        // The program's keeper gives SIGTERM 2 s before SIGKILL.
        EXPECT_TRUE(allEnded(pids, 5s));
    }
}

}  // namespace
