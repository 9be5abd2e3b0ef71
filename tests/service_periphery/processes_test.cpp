// Child programs of the service: starting, waiting, ending; PID files and the clean-up of
// children an earlier run left behind.
#include "ChildProcess.h"
#include "ProcessLiveness.h"
#include "core/Paths.h"
#include "core/util/ChildProcess.h"
#include "core/util/ProcessCleaner.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using sarnel::util::ChildProcess;
using sarnel::util::ProcessCleaner;

namespace {

// Blocks until the writing end is closed everywhere, which for a child's pipe normally means that
// the child has ended. A read error also ends the loop and returns what came so far.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

// Turns the exception into text. A launch that unexpectedly succeeds yields "started", which
// contains none of the expected reasons and so fails with a readable message.
std::string launchError(const ChildProcess::Options& options) {
    try {
        ChildProcess::launch(options);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "started";
}

TEST(ChildProcess, RefusesWhatCannotStartWithAReadableReason) {
    vt::TempDir dir("launch");
    // A file created this way has no execute permission, which is what the second case needs.
    std::ofstream(dir / "notes.txt") << "text";
    struct Case {
        ChildProcess::Options options;
        std::string reason;
    } cases[] = {
        {{(dir / "missing").string(), {}, "", ChildProcess::Output::Inherit, ""}, "does not exist"},
        {{(dir / "notes.txt").string(), {}, "", ChildProcess::Output::Inherit, ""},
         "not an executable"},
        {{"/bin/true", {}, (dir / "nowhere").string(), ChildProcess::Output::Inherit, ""},
         "working folder"},
        {{"no-such-program-in-path", {}, "", ChildProcess::Output::Inherit, ""}, "Cannot start"},
        {{"", {}, "", ChildProcess::Output::Inherit, ""}, "empty program"},
    };
    for (const auto& c : cases)
        EXPECT_NE(launchError(c.options).find(c.reason), std::string::npos)
            << c.options.program << " -> " << launchError(c.options);
}

TEST(ChildProcess, PassesArgumentsAsTheyStandAndReportsTheEnd) {
    vt::TempDir dir("args");
    // Quotes, spaces and shell characters reach the program unchanged: no shell in between.
    ChildProcess::Options options{
        "/bin/sh",
        {"-c", "printf '%s|' \"$@\"; pwd; exit 3", "sh", "a b", "\"quoted\"", "$HOME;rm"},
        dir.path().string(),
        ChildProcess::Output::Pipe,
        ""};
    // The "sh" after the script becomes $0, so "$@" begins at "a b". printf repeats its format for
    // each argument, which puts a bar after every one of the three.
    auto process = ChildProcess::launch(options);
    EXPECT_EQ(readAll(process->outputFd()),
              "a b|\"quoted\"|$HOME;rm|" + fs::canonical(dir.path()).string() + "\n");
    // The pipe is read to its end before waiting. In the other order, a child with more output
    // than the pipe holds would block and never exit.
    EXPECT_EQ(process->waitFor(std::chrono::seconds(10)), 3);
    EXPECT_EQ(process->exitCode(), 3) << "kept after reaping";

    options = {"/bin/sh",
               {"-c", "echo one; echo two >&2"},
               "",
               ChildProcess::Output::File,
               (dir / "out.log").string()};
    // Each run is waited for before the next, so the order of the lines is fixed. The file holds
    // both output streams, and the second run must not truncate it.
    ChildProcess::launch(options)->waitFor(std::chrono::seconds(10));
    ChildProcess::launch(options)->waitFor(std::chrono::seconds(10));
    EXPECT_EQ(vt::readFile(dir / "out.log"), "one\ntwo\none\ntwo\n") << "appended";
}

TEST(ChildProcess, KeepsTheServiceFilesToItself) {
    // A descriptor without close-on-exec, like a listening socket of the service.
    const int fd = open("/dev/null", O_RDONLY);
    // dup2 never copies the close-on-exec flag, so descriptor 57 would survive exec unless the
    // launch closes it in the child.
    ASSERT_GE(dup2(fd, 57), 0);
    auto process = ChildProcess::launch(
        {"/bin/sh", {"-c", "ls /proc/$$/fd"}, "", ChildProcess::Output::Pipe, ""});
    const std::string fds = readAll(process->outputFd());
    close(57);
    close(fd);
    EXPECT_EQ(fds.find("57"), std::string::npos) << fds;
    // Shows that the listing worked at all; with empty output the check for 57 would pass without
    // proving anything.
    EXPECT_NE(fds.find("2"), std::string::npos) << fds;
}

TEST(ChildProcess, TerminateInsistsOnAChildThatIgnoresTheRequest) {
    auto polite =
        ChildProcess::launch({"/bin/sleep", {"30"}, "", ChildProcess::Output::Inherit, ""});
    // An end by signal is reported as 128 plus its number, so SIGTERM (15) gives 143 and SIGKILL
    // (9) gives 137.
    EXPECT_EQ(polite->terminate(std::chrono::seconds(5)), 128 + SIGTERM);
    auto stubborn = ChildProcess::launch({"/bin/sh",
                                          {"-c", "trap '' TERM; echo ready; while :; do :; done"},
                                          "",
                                          ChildProcess::Output::Pipe,
                                          ""});
    char ready[6];
    // The shell writes "ready" and a line break, six bytes, only after the trap is in place.
    // Without this read, SIGTERM could arrive first and end the shell politely.
    ASSERT_EQ(read(stubborn->outputFd(), ready, sizeof ready), 6);  // the trap is set
    EXPECT_EQ(stubborn->terminate(std::chrono::milliseconds(300)), 128 + SIGKILL);
    EXPECT_FALSE(pt::alive(stubborn->pid()));
}

// The service blocks SIGTERM and ignores SIGPIPE; its children must start with neither, or a
// stop of a batch command or a generator would always end in SIGKILL.
TEST(ChildProcess, StartsWithDefaultSignals) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked mask and ignored signals are both inherited through fork and exec, so the launch
    // has to reset them in the child.
    pthread_sigmask(SIG_BLOCK, &term, &old);
    const auto oldPipe = signal(SIGPIPE, SIG_IGN);
    auto masks = ChildProcess::launch({"/bin/sh",
                                       {"-c", "grep -E '^Sig(Blk|Ign):' /proc/$$/status"},
                                       "",
                                       ChildProcess::Output::Pipe,
                                       ""});
    auto sleeper =
        ChildProcess::launch({"/bin/sleep", {"30"}, "", ChildProcess::Output::Inherit, ""});
    // Restored straight after the launches and before any check, so that a failing ASSERT cannot
    // leave the changed signals to later tests.
    signal(SIGPIPE, oldPipe);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // the C library keeps two real-time signals of its own; the standard ones must be clear
    const std::string masksText = readAll(masks->outputFd());
    for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
        const auto at = masksText.find(field);
        ASSERT_NE(at, std::string::npos) << masksText;
        // The field name with its tab is 8 characters long, and 16 hex digits follow. Signal n is
        // bit n-1, so the mask covers signals 1 to 31: SIGPIPE (13) would show as 0x1000 and
        // SIGTERM (15) as 0x4000.
        const auto bits = std::stoull(masksText.substr(at + 8, 16), nullptr, 16);
        EXPECT_EQ(bits & 0x7FFFFFFFull, 0u) << field << masksText;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sleeper->terminate(std::chrono::seconds(20)), 128 + SIGTERM);
    // The grace period is 20 seconds, so an end within 10 shows that SIGTERM itself worked and no
    // SIGKILL was needed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

class CleanerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root is a process-wide setting, so each test points it at its own temporary folder
        // before a cleaner is used.
        sarnel::core::Paths::instance().setRoot(m_root.dir());
        fs::create_directories(pidDir());
        // Set explicitly so that the result does not depend on the umask: the cleaner refuses a
        // folder that everyone may write.
        fs::permissions(pidDir(), fs::perms(0755));
        // The registered program is a copy of sleep, reached through a symbolic link.
        fs::copy_file("/bin/sleep", program());
        fs::create_symlink(program(), m_root / "server-link");
    }
    fs::path pidDir() const { return m_root / "VAPI" / "out"; }
    fs::path program() const { return m_root / "server"; }
    // The files are empty, as the tag and the PID are both in the name.
    void plant(const std::string& name) const { std::ofstream(pidDir() / name).close(); }

    vt::TempDir m_root{"inst"};
};

TEST_F(CleanerTest, EndsOnlyStaleChildrenThatRunTheProgram) {
    vt::ChildProcess matching(program().string(), {"60"});
    vt::ChildProcess other("/bin/sleep", {"60"});
    vt::ChildProcess otherTag(program().string(), {"60"});
    ASSERT_TRUE(pt::waitAlive(matching.pid(), true, 5000));
    // exec has happened once /proc names the copy
    for (auto pid : {matching.pid(), otherTag.pid()})
        for (int i = 0; i < 250 && ProcessCleaner::processImagePath(pid) != program(); ++i)
            usleep(20000);
    ASSERT_EQ(ProcessCleaner::processImagePath(matching.pid()), program().string());

    const std::string mine = "updsub" + std::to_string(matching.pid());
    // The suffix after the number still counts as a PID file, unlike the "12x" name below.
    const std::string stranger = "updsub" + std::to_string(other.pid()) + ".tmp";
    const std::string theirs = "pdfserv" + std::to_string(otherTag.pid());
    // The last three names must be left alone: no number, a letter after the digits, and a number
    // far beyond the range of a 32-bit PID.
    for (const auto& name : {mine, stranger, theirs, std::string("updsub"),
                             std::string("updsub12x"), std::string("updsub99999999999")})
        plant(name);
    // The name fits the pattern, but it is a folder and not a file, so it has to stay.
    fs::create_directory(pidDir() / "updsub4242");

    ProcessCleaner cleaner;
    // The program is given through the link while /proc names the real file, so the cleaner has to
    // resolve the link before comparing.
    cleaner.setProgram((m_root / "server-link").string());
    cleaner.setTag("updsub");
    cleaner.cleanUp();

    EXPECT_TRUE(pt::waitAlive(matching.pid(), false, 8000)) << "ran the program: ended";
    EXPECT_TRUE(pt::alive(other.pid())) << "another program under that pid: left alone";
    EXPECT_TRUE(pt::alive(otherTag.pid())) << "the other owner's child";
    EXPECT_FALSE(fs::exists(pidDir() / mine));
    // The file goes although the process stays: its PID now belongs to another program, so the
    // record is stale.
    EXPECT_FALSE(fs::exists(pidDir() / stranger));
    for (const auto& name : {theirs, std::string("updsub"), std::string("updsub12x"),
                             std::string("updsub99999999999"), std::string("updsub4242")})
        EXPECT_TRUE(fs::exists(pidDir() / name)) << name;
}

TEST_F(CleanerTest, RecordsChildrenAndEndsThemWithItsOwner) {
    vt::ChildProcess first(program().string(), {"60"});
    vt::ChildProcess second(program().string(), {"60"});
    const auto file = [&](pid_t pid) { return pidDir() / ("pdfserv" + std::to_string(pid)); };
    {
        ProcessCleaner cleaner;
        cleaner.setProgram(program().string());
        cleaner.setTag("pdfserv");
        cleaner.registerChild(first.pid(), false);
        cleaner.registerChild(first.pid(), false);  // twice: one file, one entry
        cleaner.registerChild(second.pid(), false);
        EXPECT_TRUE(fs::exists(file(first.pid())));
        EXPECT_TRUE(fs::is_empty(file(first.pid())));
        cleaner.registerChild(4242424, true);  // never registered: nothing happens
        // The flag true reports a child as ended. That removes its file and its entry, so the
        // destructor leaves this process running.
        cleaner.registerChild(second.pid(), true);
        EXPECT_FALSE(fs::exists(file(second.pid())));
        EXPECT_TRUE(pt::alive(second.pid())) << "ended children are not killed again";
    }
    EXPECT_TRUE(pt::waitAlive(first.pid(), false, 8000)) << "still registered: ended";
    EXPECT_FALSE(fs::exists(file(first.pid())));
    EXPECT_TRUE(pt::alive(second.pid()));
}

TEST_F(CleanerTest, AFolderEveryoneMayWriteIsNotTrusted) {
    vt::ChildProcess matching(program().string(), {"60"});
    // The child must already show the program's image; otherwise the cleaner would spare it for
    // that reason and the test would prove nothing about the folder.
    for (int i = 0; i < 250 && ProcessCleaner::processImagePath(matching.pid()) != program(); ++i)
        usleep(20000);
    // The one difference from a folder the cleaner accepts: the planted file has the right tag and
    // names a process that runs the right program.
    fs::permissions(pidDir(), fs::perms(0777));
    const std::string planted = "updsub" + std::to_string(matching.pid());
    plant(planted);
    ProcessCleaner cleaner;
    cleaner.setProgram(program().string());
    cleaner.setTag("updsub");
    cleaner.cleanUp();
    cleaner.registerChild(777777, false);
    EXPECT_TRUE(pt::alive(matching.pid()));
    EXPECT_TRUE(fs::exists(pidDir() / planted));
    EXPECT_FALSE(fs::exists(pidDir() / "updsub777777")) << "no PID file where others write";
    // Takes the entry back before the destructor runs, so that it does not go after PID 777777,
    // which this test never started.
    cleaner.registerChild(777777, true);
}

}  // namespace
