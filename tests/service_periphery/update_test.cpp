// The update tasks through the real service, with real PHP running a stand-in console script.
#include "ProcessLiveness.h"
#include "PeripheryService.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Records its arguments, prints two lines around white space, may hang, and ends with 3 for
// "updateTemplates".
const char* const kConsole = R"php(<?php
$task = end($argv);
file_put_contents(__DIR__ . '/runs.txt', implode('|', $argv) . "\n", FILE_APPEND);
echo "  first line of $task  \n\n\tsecond line\n";
if (file_exists(__DIR__ . '/hang-' . $task)) { sleep(120); }
exit($task === 'updateTemplates' ? 3 : 0);
)php";

class UpdateTest : public ::testing::Test {
  protected:
    UpdateTest() {
        fs::create_directories(web() / "app" / "webroot");
        fs::create_directories(console().parent_path());
        std::ofstream(console()) << kConsole;
    }
    fs::path web() const { return m_inst.root() / "httpd" / "htdocs"; }
    fs::path console() const { return web() / "lib" / "Cake" / "Console" / "cake.php"; }
    std::vector<std::string> runs() const {
        return pt::lines(console().parent_path() / "runs.txt");
    }
    std::size_t runsOf(const std::string& task) const {
        std::size_t n = 0;
        for (const auto& run : runs())
            n += run.size() >= task.size() &&
                 run.compare(run.size() - task.size(), task.size(), task) == 0;
        return n;
    }
    std::string route(const std::string& path, int* status = nullptr) {
        const auto reply = pt::request(m_inst.httpPort(), "GET", path);
        if (status) *status = reply.status;
        return reply.body;
    }
    bool logged(const std::string& text) const {
        return m_inst.log().find(text) != std::string::npos;
    }
    bool waitLogged(const std::string& text) const {
        return pt::waitFor([&] { return logged(text); }, std::chrono::seconds(20));
    }

    pt::PeripheryInstallation m_inst;
};

TEST_F(UpdateTest, RunsTheConsoleThenThePeriodicTasksOncePerCycle) {
    st::ServiceProcess service(m_inst);
    ASSERT_TRUE(service.waitListening()) << service.output();
    ASSERT_TRUE(waitLogged("Update shell updateTemplates returned 3")) << m_inst.log();
    EXPECT_TRUE(logged("Update shell updateTemplates: first line of updateTemplates\n"));
    EXPECT_TRUE(logged("Update shell updateTemplates: second line\n"));
    const std::string webDir = web().string() + "/";
    // "-q" is the interpreter's; the script sees the rest.
    EXPECT_EQ(runs().at(0), console().string() + "|-working|" + webDir + "app/webroot|-app|" +
                                webDir + "app|Project|updateTemplates")
        << "no quote characters in the arguments";

    // Running: once and start are refused but answered all the same.
    EXPECT_EQ(route("/update/once"), "once");
    EXPECT_EQ(route("/update/start"), "started");
    EXPECT_TRUE(waitLogged("Trying to run once the update task, but it is already running"));
    EXPECT_TRUE(logged("Trying to start the update task, but it is already running"));
    for (const char* path : {"/update", "/update/", "/update/restart"}) {
        int status = 0;
        EXPECT_EQ(route(path, &status), "") << path;
        EXPECT_EQ(status, 404) << path;
    }

    // Stop and start again and again: one run of each task per cycle all the same.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(route("/update/stop"), "stopped");
        EXPECT_EQ(route("/update/start"), "started");
    }
    const std::size_t before = runs().size();
    ASSERT_TRUE(pt::waitFor([&] { return runs().size() >= before + 6; }, std::chrono::seconds(15)))
        << "the six periodic tasks run";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(runs().size(), before + 6) << "no task ran twice in a cycle";
    for (int i = 1; i <= 6; ++i) EXPECT_GE(runsOf("update" + std::to_string(i)), 1u);

    EXPECT_EQ(route("/update/stop"), "stopped");
    EXPECT_EQ(route("/update/stop"), "stopped");
    EXPECT_TRUE(waitLogged("Trying to stop the update timer, but it is not running"));
    EXPECT_EQ(service.stop(SIGTERM), 0);
    EXPECT_TRUE(m_inst.pidFiles("updsub").empty());
}

TEST_F(UpdateTest, AHungConsoleDoesNotHoldTheShutDown) {
    std::ofstream(console().parent_path() / "hang-updateTemplates").close();
    st::ServiceProcess service(m_inst, {});
    ASSERT_TRUE(service.waitListening()) << service.output();
    ASSERT_TRUE(pt::waitFor([&] { return m_inst.pidFiles("updsub").size() == 1; },
                            std::chrono::seconds(20)));
    ASSERT_TRUE(waitLogged("Update shell updateTemplates: second line"));
    const auto pid = std::stoi(m_inst.pidFiles("updsub").front().substr(6));
    EXPECT_TRUE(pt::alive(pid));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.stop(SIGTERM), 0) << service.output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(pt::alive(pid)) << "the interpreter is ended with the service";
    EXPECT_TRUE(m_inst.pidFiles("updsub").empty());
    EXPECT_EQ(runsOf("update1"), 0u) << "stopped before the periodic tasks";
}

TEST_F(UpdateTest, AMissingInterpreterIsReportedOnceAndStopsTheTasks) {
    m_inst.setRegistry("PhpInterpreter", (m_inst.root() / "no-php").string());
    st::ServiceProcess service(m_inst, {});
    ASSERT_TRUE(service.waitListening()) << service.output();
    ASSERT_TRUE(waitLogged("the program does not exist")) << m_inst.log();
    EXPECT_TRUE(logged("stdex exception Cannot start " + (m_inst.root() / "no-php").string()));
    EXPECT_TRUE(waitLogged("Update tasks stopped: the PHP console cannot be started"));
    EXPECT_EQ(route("/update/stop"), "stopped");
    EXPECT_TRUE(waitLogged("Trying to stop the update timer, but it is not running"));
    EXPECT_TRUE(runs().empty());
}

TEST_F(UpdateTest, HelpStartsNoTask) {
    std::string output;
    EXPECT_EQ(st::runProgram(m_inst, {"--help"}, &output), 0) << output;
    EXPECT_TRUE(runs().empty());
}

TEST_F(UpdateTest, NoUpdateStartsNothingButTheRouteStillWorks) {
    st::ServiceProcess service(m_inst, {"--noupdate"});
    ASSERT_TRUE(service.waitListening()) << service.output();
    EXPECT_EQ(route("/update/once"), "once");
    ASSERT_TRUE(pt::waitFor([&] { return runs().size() >= 6; }, std::chrono::seconds(20)));
    EXPECT_EQ(runsOf("updateTemplates"), 0u);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(runsOf("update" + std::to_string(i)), 1u);
}

}  // namespace
