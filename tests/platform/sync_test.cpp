// Process-shared mutexes and events in shared memory, between real processes (fork) and
// threads: bounded waits, take-over of a lock whose holder died, auto and manual reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "ChildProcess.h"
#include "platform/NamedObjects.h"
#include "platform/SharedMemory.h"
#include "platform/SharedNames.h"

namespace {

using namespace vontrix::platform;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the system time cannot distort the measured waits. The cast
// drops fractions: 119.9 ms counts as 119.
int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A fresh registry in its own shared-memory object, removed afterwards.
class SharedObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid keeps test runs going on at the same time from sharing one table.
        m_name = sharedObjectName("sync-test-" + std::to_string(getpid()));
        // An aborted run with the same pid may have left its object behind; then created() would
        // be false and the table would not be fresh.
        SharedMemory::remove(m_name);
        ASSERT_TRUE(m_memory.open(m_name, sizeof(NamedObjectTable)));
        ASSERT_TRUE(m_memory.created());
        m_table = static_cast<NamedObjectTable*>(m_memory.data());
        ASSERT_TRUE(initNamedObjectTable(m_table));
    }
    void TearDown() override { SharedMemory::remove(m_name); }

    // Runs body in a child process, owned by the caller.
    static std::unique_ptr<vt::ChildProcess> fork(const std::function<int()>& body) {
        // Bodies capture raw pointers into the table. They stay valid in the child because fork
        // keeps shared mappings at the same addresses.
        return std::make_unique<vt::ChildProcess>(body);
    }
    // A child that yields no exit code counts as -1, so it is never mistaken for success.
    static int exitCodeOf(vt::ChildProcess& child) { return child.wait().value_or(-1); }

    std::string m_name;
    SharedMemory m_memory;
    NamedObjectTable* m_table = nullptr;
};

TEST_F(SharedObjectsTest, NamesGiveTheSameObjectAndKindsDoNotMix) {
    SharedMutex* a = findOrCreateMutex(m_table, "SharedRead_Mutex");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(findOrCreateMutex(m_table, "SharedRead_Mutex"), a);
    EXPECT_EQ(findOrCreateEvent(m_table, "SharedRead_Mutex", false), nullptr);
    EXPECT_EQ(findOrCreateMutex(m_table, ""), nullptr);
    EXPECT_EQ(findOrCreateMutex(m_table, std::string(64, 'n')), nullptr);
    // The mutex holds one entry and these 31 events fill the table to 32, so the next name is
    // refused. It also shows that the refused requests above used up no entry.
    for (int i = 1; i < 32; ++i)
        EXPECT_NE(findOrCreateEvent(m_table, "e" + std::to_string(i), false), nullptr);
    EXPECT_EQ(findOrCreateEvent(m_table, "one-too-many", false), nullptr);
}

TEST_F(SharedObjectsTest, MutexIsRecursiveAndItsWaitIsBounded) {
    SharedMutex* m = findOrCreateMutex(m_table, "lock");
    ASSERT_EQ(lockSharedMutex(m, 0), LockResult::Acquired);
    ASSERT_EQ(lockSharedMutex(m, 0), LockResult::Acquired);
    std::atomic<int64_t> waited{-1};
    std::atomic<bool> got{true};
    // The wait needs a second thread, since the owner would just lock recursively again. Starting
    // values of true and -1 make the checks fail if the thread stores nothing.
    std::thread other([&] {
        const auto start = Clock::now();
        got = lockSharedMutex(m, 120) == LockResult::Acquired;
        waited = msSince(start);
    });
    other.join();
    EXPECT_FALSE(got);
    EXPECT_GE(waited, 110);
    // Two acquisitions need two releases; after just one, the zero-wait attempt below would still
    // fail.
    unlockSharedMutex(m);
    unlockSharedMutex(m);
    std::thread after([&] {
        got = lockSharedMutex(m, 0) == LockResult::Acquired;
        if (got) unlockSharedMutex(m);
    });
    after.join();
    EXPECT_TRUE(got);
}

TEST_F(SharedObjectsTest, LockOfAProcessThatDiedIsTakenOver) {
    SharedMutex* m = findOrCreateMutex(m_table, "lock");
    // The child returns without unlocking, so its exit leaves the lock held by a dead process.
    const auto child =
        fork([m] { return lockSharedMutex(m, 1000) == LockResult::Acquired ? 0 : 1; });
    ASSERT_EQ(exitCodeOf(*child), 0);  // ended while holding it
    const auto start = Clock::now();
    ASSERT_EQ(lockSharedMutex(m, 2000), LockResult::Acquired);
    // Finishing well within the 2000 ms allowed shows that the holder's death was noticed and the
    // wait did not run to its limit.
    EXPECT_LT(msSince(start), 1000);
    unlockSharedMutex(m);
    // Taking over must leave the mutex fully usable, so a normal lock and unlock is tried once
    // more.
    ASSERT_EQ(lockSharedMutex(m, 0), LockResult::Acquired);
    unlockSharedMutex(m);
}

TEST_F(SharedObjectsTest, AutoResetEventReleasesOneWaiterManualResetReleasesAll) {
    for (const bool manual : {false, true}) {
        // Each kind gets its own name, because asking for an existing name returns the existing
        // object.
        SharedEvent* e = findOrCreateEvent(m_table, manual ? "manual" : "auto", manual);
        ASSERT_NE(e, nullptr);
        std::vector<std::unique_ptr<vt::ChildProcess>> waiters;
        for (int i = 0; i < 2; ++i)
            waiters.push_back(fork([e] { return waitEvent(e, 1500) ? 0 : 1; }));
        // Gives both children time to block, so setEvent meets real waiters.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        setEvent(e);
        int released = 0;
        // With auto reset, the child that was not released exits with 1 once its 1500 ms are over.
        for (auto& w : waiters) released += exitCodeOf(*w) == 0 ? 1 : 0;
        EXPECT_EQ(released, manual ? 2 : 1) << (manual ? "manual" : "auto");
        // The released waiter used up the auto-reset signal, so this poll finds it clear.
        EXPECT_EQ(waitEvent(e, 0), manual) << "a manual-reset event stays set";
        resetEvent(e);
        const auto start = Clock::now();
        EXPECT_FALSE(waitEvent(e, 100));
        EXPECT_GE(msSince(start), 90);
    }
}

}  // namespace
