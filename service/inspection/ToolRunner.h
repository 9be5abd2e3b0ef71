// The one way the service runs an outside tool to its end and reads what it printed (MediaInfo,
// the MXF dump tool, Dolby's metafier, and any later helper program):
// - the program and each argument are passed as they stand, never through a shell;
// - the tool runs in the working folder given, in a process group of its own;
// - standard output and standard error come back apart, both drained while the tool runs, so a
//   tool that fills one pipe never stalls;
// - past the time limit the whole group is killed and the child reaped before the call returns;
//   leftovers of a tool that ended are killed too, so no process outlives the call;
// - the calling thread blocks: no event loop or QProcess is needed on request threads.
// Locations and time limits come from the service's settings (`toolSetting`, `toolTimeLimit`);
// a file name handed to a tool goes through `fileArgument`, so it can never pass for an option.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace sarnel::inspection {

struct ToolCommand {
    std::string program;            // a path, or a bare name searched in PATH
    std::vector<std::string> args;  // after the program, each one argument
    std::string workDir;            // empty: the service's own
    // From the start to the end of the run. The start itself is reported at once (posix_spawn
    // returns when the program has been executed or has failed to be), so it needs no wait.
    std::chrono::milliseconds timeLimit{10000};
};

struct ToolResult {
    enum class Status {
        NotStarted,  // missing, not executable, or no resources; `error` says why
        TimedOut,    // killed at the time limit
        Crashed,     // ended by a signal (`exitCode` holds the signal number)
        Exited,      // ended normally with `exitCode`
    };
    Status status = Status::NotStarted;
    int exitCode = 0;
    std::string out;         // standard output, bytes as printed
    std::string err;         // standard error
    std::string error;       // why it did not start
    bool truncated = false;  // a channel printed more than kToolOutputLimit; the rest was dropped

    bool exitedWith(int code) const { return status == Status::Exited && exitCode == code; }
};

// Most bytes kept of one channel; beyond it the tool's output is read and dropped.
inline constexpr std::size_t kToolOutputLimit = 256u << 20;

ToolResult runTool(const ToolCommand& command);

// A file name as a tool argument: a relative name beginning with "-" gets "./" in front.
std::string fileArgument(const std::string& path);

// A setting of the service's configuration; the fallback when unset or without an application.
std::string toolSetting(const std::string& key, const std::string& fallback);
// A time limit setting in milliseconds; the fallback when unset, unreadable or not positive.
std::chrono::milliseconds toolTimeLimit(const std::string& key, std::chrono::milliseconds fallback);

}  // namespace sarnel::inspection
