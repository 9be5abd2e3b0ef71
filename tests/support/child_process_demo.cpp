// Not a test of the suite: a test program that goes wrong while its children run, started by
// support_child_process. Each case starts children, prints "child <pid>" for each process
// that must not outlive the program and then "ready", and then goes wrong its own way.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <thread>

extern char** environ;

namespace {

// A child with a grandchild, and one that ignores SIGTERM (so does its grandchild); both in
// groups of their own. A process started without an owner stands for the workers the library
// starts: it stays in the program's group.
void startChildren(vt::ChildProcess& plain, vt::ChildProcess& stubborn) {
    std::string line;
    for (vt::ChildProcess* c : {&plain, &stubborn}) {
        ASSERT_TRUE(c->readLine(&line));
        std::printf("child %d\nchild %s\n", c->pid(), line.c_str());
    }
    char sleepName[] = "sleep", sixty[] = "60";
    char* argv[] = {sleepName, sixty, nullptr};
    pid_t loose = -1;
    ASSERT_EQ(posix_spawnp(&loose, "sleep", nullptr, nullptr, argv, environ), 0);
    std::printf("child %d\nready\n", loose);
    std::fflush(stdout);
}

const char* kPlain = "sleep 60 & echo $!; wait";
const char* kStubborn = "trap '' TERM; sleep 60 & echo $!; wait";

TEST(Demo, FailsWhileItsChildrenRun) {
    vt::ChildProcess plain("sh", {"-c", kPlain}), stubborn("sh", {"-c", kStubborn});
    startChildren(plain, stubborn);
    ASSERT_TRUE(false) << "deliberately";
}

TEST(Demo, AbortsWhileItsChildrenRun) {
    vt::ChildProcess plain("sh", {"-c", kPlain}), stubborn("sh", {"-c", kStubborn});
    startChildren(plain, stubborn);
    std::abort();
}

TEST(Demo, HangsWhileItsChildrenRun) {
    vt::ChildProcess plain("sh", {"-c", kPlain}), stubborn("sh", {"-c", kStubborn});
    startChildren(plain, stubborn);
    std::this_thread::sleep_for(std::chrono::seconds(60));  // until killed from outside
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
