// Readiness watchers against real writer and reader processes and a growing file.
#include "ChildProcess.h"
#include "core/VAPIException.h"
#include "storage/FileReady.h"
#include "storage/LeaseBreak.h"
#include "test_support.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fstream>
#include <thread>

using namespace sarnel::storage;
using namespace std::chrono_literals;

namespace {

// A process that holds the file open ("<" to read, ">>" to write) until it is ended.
std::unique_ptr<vt::ChildProcess> holder(const vt::fs::path& file, const std::string& mode) {
    auto child = std::make_unique<vt::ChildProcess>(
        "bash", std::vector<std::string>{"-c", "exec 3" + mode + vt::shellQuote(file.string()) +
                                                   "; echo open; exec sleep 60"});
    std::string line;
    EXPECT_TRUE(child->readLine(&line)) << "the holder did not start";
    return child;
}

bool readyWithin(FileReady& watcher, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (watcher.isReady()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A file with some content in a fresh folder.
vt::fs::path fileIn(const vt::TempDir& dir, const std::string& name) {
    std::ofstream(dir / name) << "data";
    return dir / name;
}

int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : vt::fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// "lock" and "lock_unshared" against a writer, then a reader, then nobody.
void expectLocksSeeWritersAndReaders(const vt::fs::path& file) {
    auto lock = FileReadyFactory::create("LOCK", file.string(), "a", 1000);
    auto unshared = FileReadyFactory::create("Lock_Unshared", file.string(), "a", 1000);
    EXPECT_TRUE(lock->isReady());
    EXPECT_TRUE(unshared->isReady());
    {
        auto writer = holder(file, ">>");
        // A writer costs no retry: far more than six questions leave the watchers alive.
        for (int i = 0; i < 8; ++i) {
            EXPECT_FALSE(lock->isReady());
            EXPECT_FALSE(unshared->isReady());
        }
    }
    {
        auto reader = holder(file, "<");
        EXPECT_TRUE(lock->isReady());
        EXPECT_FALSE(unshared->isReady());
    }
    EXPECT_FALSE(lock->gaveUp());
    EXPECT_TRUE(readyWithin(*unshared, 2s));
}

// Takes CAP_LEASE out of the calling thread's effective set (capabilities are per thread).
bool dropLeaseCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// A lease broken by another process is only counted: the kernel's break signal, SIGIO by
// default, would end the service.
TEST(FileReady, LeaseBreaksAreCountedNotFatal) {
    vt::TempDir dir("lease");
    const auto file = dir / "held.mxf";
    std::ofstream(file) << "held";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fcntl(fd, F_SETSIG, leaseBreakSignal()), 0);
    ASSERT_EQ(::fcntl(fd, F_SETLEASE, F_RDLCK), 0);
    const auto before = leaseBreaks();
    // the writer's open waits until the lease is given up
    vt::ChildProcess writer("sh", {"-c", ": >>" + vt::shellQuote(file.string())});
    for (int i = 0; i < 1000 && leaseBreaks() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(leaseBreaks(), before);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    EXPECT_EQ(writer.wait(), 0);
    ::close(fd);
}

TEST(FileReady, LocksSeeRealWritersAndReaders) {
    vt::TempDir dir("locks");
    expectLocksSeeWritersAndReaders(fileIn(dir, "clip.mxf"));
}

// Where the kernel refuses leases the watchers read the other processes' open files instead:
// a file of another owner, asked from a thread without CAP_LEASE.
TEST(FileReady, LocksWithoutLeasesReadOpenFilesOfProcesses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another owner";
    vt::TempDir dir("noleases");
    const auto file = fileIn(dir, "clip.mxf");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    std::thread([&] {
        ASSERT_TRUE(dropLeaseCapability());
        const int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_RDLCK), -1) << "leases still work here";
        EXPECT_EQ(errno, EACCES);
        ::close(fd);
        expectLocksSeeWritersAndReaders(file);
    }).join();
}

TEST(FileReady, GrowingFileIsReadyOnlyAfterTheAppenderStops) {
    vt::TempDir dir("growing");
    const auto file = dir / "grow.mxf";
    std::ofstream(file) << "x";
    vt::ChildProcess appender(
        "bash", {"-c", "for i in $(seq 15); do echo data >> " + vt::shellQuote(file.string()) +
                           "; sleep 0.2; done"});
    // A period well above the appender's step, so that a slow machine does not see a pause.
    auto growing = FileReadyFactory::create("growing", file.string(), "g", 1000);
    auto modified = FileReadyFactory::create("lastmodified", file.string(), "m", 1000);
    while (appender.running()) {
        EXPECT_FALSE(growing->isReady());
        EXPECT_FALSE(modified->isReady());
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(readyWithin(*growing, 5s));
    EXPECT_TRUE(readyWithin(*modified, 5s));
}

TEST(FileReady, DeletedFileGivesUpAtTheSixthMiss) {
    vt::TempDir dir("gone");
    const auto file = fileIn(dir, "gone.mxf");
    auto& registry = FileReadyFactory::instance();
    auto watcher = registry.add("lock", file.string(), "gone", 1000);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(registry.add("growing", file.string(), "gone", 1000), watcher);  // same pair
    EXPECT_NE(registry.add("lock", file.string(), "other", 1000), watcher);
    vt::fs::remove(file);
    for (int miss = 1; miss <= 5; ++miss) {
        EXPECT_FALSE(watcher->isReady());
        EXPECT_FALSE(watcher->gaveUp()) << miss;
    }
    EXPECT_FALSE(watcher->isReady());
    EXPECT_TRUE(watcher->gaveUp());
    std::ofstream(file) << "back";
    EXPECT_FALSE(watcher->isReady());  // giving up is final
    EXPECT_TRUE(registry.remove(file.string(), "gone"));
    EXPECT_FALSE(registry.remove(file.string(), "gone"));
    EXPECT_TRUE(registry.add("lock", file.string(), "gone", 1000)->isReady());  // a fresh watch
    registry.remove(file.string(), "gone");
    registry.remove(file.string(), "other");
}

TEST(FileReady, FiftyPeriodicWatchersShareOneThread) {
    vt::TempDir dir("fifty");
    auto& registry = FileReadyFactory::instance();
    const int before = threadCount();
    std::vector<std::shared_ptr<FileReady>> watchers;
    for (int i = 0; i < 50; ++i) {
        const auto file = dir / ("f" + std::to_string(i));
        std::ofstream(file) << "frame";
        watchers.push_back(
            registry.add(i % 2 ? "growing" : "lastmodified", file.string(), "w", 100));
    }
    EXPECT_LE(threadCount(), before + 1);
    for (auto& watcher : watchers) EXPECT_TRUE(readyWithin(*watcher, 5s)) << watcher->path();
    for (auto& watcher : watchers) EXPECT_TRUE(registry.remove(watcher->path(), "w"));
}

TEST(FileReady, TypesPeriodsAndMissingFiles) {
    vt::TempDir dir("types");
    const auto file = dir / "a.mxf";
    std::ofstream(file) << "";
    EXPECT_FALSE(FileReadyFactory::create("", file.string(), "x", 1000));
    EXPECT_THROW(FileReadyFactory::create("locked", file.string(), "x", 1000),
                 Poco::InvalidArgumentException);
    EXPECT_THROW(FileReadyFactory::create("growing", file.string(), "x", -1000),
                 sarnel::core::VAPIException);
    try {
        FileReadyFactory::create("growing", (dir / "missing").string(), "x", 1000);
        FAIL() << "a missing file makes no watcher";
    } catch (const Poco::FileNotFoundException& e) {
        EXPECT_EQ(e.code(), -1);
        EXPECT_EQ(e.message(), "Detection if a file is ready requires an existent file.: " +
                                   (dir / "missing").string());
    }
    // Period 0 ticks once, at once: an empty file is stable against the initial size 0.
    auto once = FileReadyFactory::create("growing", file.string(), "x", 0);
    EXPECT_TRUE(readyWithin(*once, 2s));
}

TEST(FileReady, RegistryIsCapped) {
    vt::TempDir dir("cap");
    const auto file = fileIn(dir, "a.mxf");
    auto& registry = FileReadyFactory::instance();
    registry.setLimits({registry.size() + 2, std::chrono::seconds(3600)});
    registry.add("lock", file.string(), "1", 1000);
    registry.add("lock", file.string(), "2", 1000);
    EXPECT_THROW(registry.add("lock", file.string(), "3", 1000), sarnel::core::VAPIException);
    EXPECT_TRUE(registry.add("lock", file.string(), "2", 1000));  // known pairs still answer
    registry.remove(file.string(), "1");
    registry.remove(file.string(), "2");
    registry.setLimits({});
}
