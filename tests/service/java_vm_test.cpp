// The Java VM wrapper on the system's JDK 17: started from a request thread that then ends,
// called from many threads at once, Java exceptions contained, texts as UTF-16.
#include "inspection/JavaVm.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "LogCapture.h"
#include "core/TerminationSignal.h"

using namespace sarnel::inspection;

namespace {

const char* const kString1 = "(Ljava/lang/String;)[Ljava/lang/String;";
JavaStaticMethod echo{"VmProbe", "echo", kString1};
JavaStaticMethod fail{"VmProbe", "fail", kString1};
JavaStaticMethod table{"VmProbe", "table", "(Ljava/lang/String;Z)[[Ljava/lang/String;"};
JavaStaticMethod vmInfo{"VmProbe", "vm", kString1};
JavaStaticMethod missingMethod{"VmProbe", "nope", kString1};
JavaStaticMethod missingClass{"NoSuchProbe", "echo", kString1};

class JavaVmTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        log = LogCapture::attach();
        // As in the service: the termination handler is in place before the VM starts.
        sarnel::core::installTerminationHandler();
        // A request thread starts the VM and ends; later calls come from other threads.
        std::thread([] {
            vm = new JavaVm({JVM_LIBRARY, {"/nonexistent/first.jar", PROBE_JAR}});
        }).join();
    }
    static inline JavaVm* vm = nullptr;
    static inline Poco::AutoPtr<LogCapture> log;
};

TEST_F(JavaVmTest, StartsWithHomeTwoFoldersAboveLibraryAndOwnSignals) {
    ASSERT_TRUE(vm->loaded()) << log->all();
    // JDK 17 reports JNI 10 (0xa0000).
    EXPECT_EQ(log->count("Loaded JVM with version [10.0]."), 1u) << log->all();
    EXPECT_EQ(vm->javaHome(), JDK_HOME);
    auto home = vm->call(vmInfo, "java.home");
    ASSERT_TRUE(home.has_value());
    ASSERT_GE(home->size(), 2u);
    EXPECT_EQ((*home)[0][0], JDK_HOME);
    bool reduced = false;
    for (const auto& row : *home) reduced |= row[0] == "-Xrs";
    EXPECT_TRUE(reduced);
}

TEST_F(JavaVmTest, TextsKeepEveryCharacter) {
    const std::string path = "/media/Prüfung 片/🎬 take\u00a01.mxf";
    auto rows = vm->call(echo, path);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0][0], path);
    EXPECT_EQ((*rows)[1][0], "29");  // code points, so the emoji arrived as one surrogate pair
    EXPECT_EQ((*rows)[2][0], "Attached");

    auto empty = vm->call(echo, "");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)[0][0], "");
}

TEST_F(JavaVmTest, TableWithFlag) {
    auto rows = vm->call(table, "/p", true);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (JavaRows{{"/p", "true"}, {"second"}, {}}));
    EXPECT_EQ((*vm->call(table, "/p", false))[0][1], "false");
}

TEST_F(JavaVmTest, FailuresAreLoggedAndTheNextCallWorks) {
    EXPECT_FALSE(vm->call(fail, "/x").has_value());
    EXPECT_EQ(log->count("Failed to call [fail]."), 1u) << log->all();
    ASSERT_TRUE(vm->call(echo, "/after").has_value());
    EXPECT_EQ((*vm->call(echo, "/after"))[0][0], "/after");

    // A missing method stays missing, logged on every call.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(vm->call(missingMethod, "/x").has_value());
    EXPECT_EQ(log->count("Failed to find JAVA method [nope]."), 2u);
    EXPECT_FALSE(vm->call(missingClass, "/x").has_value());
    EXPECT_EQ(log->count("Failed to find JAVA class [NoSuchProbe]."), 1u);
    EXPECT_TRUE(vm->call(echo, "/still").has_value());
}

TEST_F(JavaVmTest, EightThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 200; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto rows = (i % 7 == 0) ? vm->call(fail, path) : vm->call(echo, path);
                if (i % 7 == 0)
                    good[t] += !rows.has_value();
                else
                    good[t] += rows.has_value() && (*rows)[0][0] == path;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 200) << "thread " << t;
}

TEST_F(JavaVmTest, SigtermReachesTheServiceNotTheVm) {
    ASSERT_TRUE(vm->call(echo, "/up").has_value());
    auto stopped = std::async(std::launch::async, [] { sarnel::core::waitForTerminationSignal(); });
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The VM did not start its own shut-down: calls still work.
    auto rows = vm->call(echo, "/after-sigterm");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ((*rows)[0][0], "/after-sigterm");
}

}  // namespace
