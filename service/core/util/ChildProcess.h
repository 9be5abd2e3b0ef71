// One child program of the service, started without a shell (argv as given), with its
// output inherited, piped to the service or appended to a file. Waits are bounded by the
// caller; ending it asks politely first (SIGTERM) and insists after a grace period (SIGKILL).
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sarnel::util {

class ChildProcess {
  public:
    enum class Output {
        Inherit,   // the service's standard output and error
        Pipe,      // standard output and error into one pipe read through outputFd
        File,      // standard output and error appended to a file
        Separate,  // standard output and error into two pipes (outputFd, errorFd)
    };

    struct Options {
        std::string program;            // a path, or a bare name searched in PATH
        std::vector<std::string> args;  // the arguments after the program, each one argument
        std::string workDir;            // empty: the service's own
        Output output = Output::Inherit;
        std::string outputFile;  // for Output::File
        // A process group of its own, so that ending the child ends what it started too.
        bool ownGroup = false;
    };

    // Starts the program; std::runtime_error with a readable reason when it cannot
    // (program or working folder missing, not executable, no resources).
    static std::unique_ptr<ChildProcess> launch(const Options& options);

    ~ChildProcess();  // ends a child that still runs, so none outlives its owner unnoticed
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // Read end of the output pipe (Output::Pipe, Separate), -1 otherwise; closed with the object.
    int outputFd() const { return m_outputFd; }
    // Read end of the error pipe (Output::Separate), -1 otherwise; closed with the object.
    int errorFd() const { return m_errorFd; }

    // The exit code once the child has ended (128 + signal when a signal ended it), without
    // waiting; the child is reaped by the first call that sees it ended.
    std::optional<int> exitCode();
    // Waits at most the limit for the end; the exit code, or nothing when it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it has not ended after the grace period; returns the exit code.
    int terminate(std::chrono::milliseconds grace);
    // SIGKILL to the child's group (ownGroup) while the child is not reaped yet, so that no
    // later process can carry its id; the child itself stays to be reaped.
    void killGroup();

  private:
    ChildProcess(int pid, int outputFd, int errorFd, bool ownGroup)
        : m_pid(pid), m_outputFd(outputFd), m_errorFd(errorFd), m_ownGroup(ownGroup) {}
    void signal(int number);  // to the child, or to its group; m_lock held, not reaped

    const int m_pid;       // the child's process id
    const int m_outputFd;  // read end of the pipe, or -1
    const int m_errorFd;   // read end of the error pipe, or -1
    const bool m_ownGroup;
    std::mutex m_lock;  // guards the reaping below
    bool m_reaped = false;
    int m_exitCode = -1;
};

// Grace period between the polite and the forced end of a child.
inline constexpr std::chrono::milliseconds kTerminateGrace{3000};

}  // namespace sarnel::util
