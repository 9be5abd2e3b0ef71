// A process a test starts, and its owner. The child runs in a process group of its own; the
// owner ends that whole group (SIGTERM, a short grace, then SIGKILL) when it goes out of scope,
// so a failing assertion never leaves the child, or anything the child started, running.
// Should the test program die without unwinding (abort, a signal, ctest's time-out), the
// program's group keeper ends the groups instead (see ProgramGroup.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vt {

class ChildProcess {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Starts program (looked up on PATH when it names no folder) with args and the test's
    // environment changed by env. Without outputFile the owner reads the child's standard
    // output (readLine) and standard error stays the test's; with it both go to that file.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const Environment& env = {}, const std::filesystem::path& outputFile = {});
    // Runs body in a forked copy of the test program; body's result is the exit code.
    explicit ChildProcess(const std::function<int()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Next line of output without its line feed; false at end of output or after waitMs.
    bool readLine(std::string* line, int waitMs = 10000);
    // Every remaining line until the program ends.
    std::vector<std::string> readAll(int waitMs = 20000);

    // The exit code once the child ended (128 + the signal's number when a signal ended it);
    // nothing when it still runs after limit.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool running() { return !wait(std::chrono::milliseconds(0)).has_value(); }
    // Sends the signal to the child alone.
    void kill(int signal);
    // Ends the whole group: SIGTERM, up to grace for it to go, then SIGKILL. The exit code as
    // wait gives it.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

  private:
    void own();

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    std::optional<int> m_exit;
    bool m_groupEnded = false;
};

// True while a process with that pid runs (a zombie counts as ended).
bool processRuns(pid_t pid);
// True while any process of the group runs (zombies count as ended).
bool groupRuns(pid_t group);

}  // namespace vt
