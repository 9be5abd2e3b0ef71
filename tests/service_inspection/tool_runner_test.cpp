// The runner of outside tools: argv without a shell, channels apart and drained, time limits
// that leave no process behind, and file names that never pass for options.
#include "InspectionSettings.h"
#include "inspection/ToolRunner.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using sarnel::inspection::fileArgument;
using sarnel::inspection::runTool;
using sarnel::inspection::ToolCommand;
using sarnel::inspection::ToolResult;
using namespace std::chrono_literals;

namespace {

ToolCommand command(const std::string& program, std::vector<std::string> args = {},
                    std::chrono::milliseconds limit = 10s) {
    ToolCommand c;
    c.program = program;
    c.args = std::move(args);
    c.timeLimit = limit;
    return c;
}

int readPid(const vt::fs::path& file) {
    for (int i = 0; i < 200 && !vt::fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
    return std::stoi(vt::readFile(file));
}

}  // namespace

TEST(ToolRunner, ChannelsComeBackApartWithTheExitCode) {
    vt::TempDir dir;
    const auto tool =
        it::writeScript(dir.path(), "tool", "printf '<report/>'; printf 'warning' >&2; exit 1");
    const ToolResult r = runTool(command(tool));
    EXPECT_EQ(r.status, ToolResult::Status::Exited);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "<report/>");
    EXPECT_EQ(r.err, "warning");
}

TEST(ToolRunner, ArgumentsReachTheToolAsTheyStand) {
    vt::TempDir dir;
    const auto tool =
        it::writeScript(dir.path(), "tool", "for a in \"$@\"; do echo \"[$a]\"; done; pwd");
    auto c = command(tool, {"a b", "$(touch x)", "*", ""});
    c.workDir = dir.path().string();
    const ToolResult r = runTool(c);
    EXPECT_EQ(r.out, "[a b]\n[$(touch x)]\n[*]\n[]\n" + dir.path().string() + "\n");
    EXPECT_FALSE(vt::fs::exists(dir / "x"));
}

TEST(ToolRunner, BothChannelsAreDrainedWhileTheToolRuns) {
    // Each channel gets 1 MiB, far more than a pipe holds: a runner reading one channel only,
    // or only after the end, would stall the tool until its time limit.
    vt::TempDir dir;
    const auto tool = it::writeScript(dir.path(), "tool",
                                      "head -c 1048576 /dev/zero | tr '\\0' o\n"
                                      "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                      "printf end");
    const ToolResult r = runTool(command(tool, {}, 20s));
    ASSERT_EQ(r.status, ToolResult::Status::Exited);
    EXPECT_EQ(r.out.size(), 1048576u + 3);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "end");
    EXPECT_EQ(r.err, std::string(1048576, 'e'));
    EXPECT_FALSE(r.truncated);
}

TEST(ToolRunner, TimeLimitKillsTheToolAndWhatItStarted) {
    vt::TempDir dir;
    const auto tool = it::writeScript(
        dir.path(), "tool",
        "sleep 60 & echo $! > " + (dir / "child").string() + "\nprintf partial\nsleep 60");
    const auto begin = std::chrono::steady_clock::now();
    const ToolResult r = runTool(command(tool, {}, 500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(r.status, ToolResult::Status::TimedOut);
    EXPECT_EQ(r.out, "partial");
    const int child = readPid(dir / "child");
    for (int i = 0; i < 100 && it::processRuns(child); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(it::processRuns(child)) << "the tool's child survived";
}

TEST(ToolRunner, LeftoversOfAFinishedToolNeitherHoldTheCallNorSurviveIt) {
    vt::TempDir dir;
    const auto tool = it::writeScript(
        dir.path(), "tool", "sleep 60 & echo $! > " + (dir / "child").string() + "\necho done");
    const auto begin = std::chrono::steady_clock::now();
    const ToolResult r = runTool(command(tool, {}, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_TRUE(r.exitedWith(0));
    EXPECT_EQ(r.out, "done\n");
    const int child = readPid(dir / "child");
    for (int i = 0; i < 100 && it::processRuns(child); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(it::processRuns(child));
}

TEST(ToolRunner, FailuresToStartAndCrashesAreTold) {
    vt::TempDir dir;
    const ToolResult missing = runTool(command((dir / "absent").string()));
    EXPECT_EQ(missing.status, ToolResult::Status::NotStarted);
    EXPECT_NE(missing.error.find("does not exist"), std::string::npos) << missing.error;

    const ToolResult crashed =
        runTool(command(it::writeScript(dir.path(), "tool", "kill -SEGV $$")));
    EXPECT_EQ(crashed.status, ToolResult::Status::Crashed);
    EXPECT_EQ(crashed.exitCode, 11);
}

TEST(ToolRunner, FileArgumentsNeverLookLikeOptions) {
    const std::pair<std::string, std::string> cases[] = {
        {"--LogFile=x", "./--LogFile=x"}, {"-e", "./-e"},   {"/media/-x.mxf", "/media/-x.mxf"},
        {"clip.mxf", "clip.mxf"},         {"./-x", "./-x"}, {"", ""},
    };
    for (const auto& [given, passed] : cases) EXPECT_EQ(fileArgument(given), passed) << given;
}

TEST(ToolRunner, TimeLimitsComeFromSettings) {
    it::setSetting("SomeToolTimeoutMs", "2500");
    EXPECT_EQ(sarnel::inspection::toolTimeLimit("SomeToolTimeoutMs", 10s), 2500ms);
    for (const char* bad : {"0", "-5", "soon"}) {
        it::setSetting("SomeToolTimeoutMs", bad);
        EXPECT_EQ(sarnel::inspection::toolTimeLimit("SomeToolTimeoutMs", 10s), 10s) << bad;
    }
    EXPECT_EQ(sarnel::inspection::toolSetting("NoSuchToolProgram", "mediainfo"), "mediainfo");
}
