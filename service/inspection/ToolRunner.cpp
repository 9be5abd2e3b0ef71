#include "inspection/ToolRunner.h"

#include "core/util/ChildProcess.h"

#include <Poco/NumberParser.h>
#include <Poco/Util/Application.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <exception>

namespace sarnel::inspection {

namespace {

using Clock = std::chrono::steady_clock;

// One output channel of the tool.
struct Channel {
    int fd;
    std::string* text;
    bool* truncated;
    bool open = true;
};

// Reads what the channel holds now; closes it at end of file.
void readAvailable(Channel& channel) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(channel.fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room =
                kToolOutputLimit - std::min(kToolOutputLimit, channel.text->size());
            if (static_cast<std::size_t>(n) > room) *channel.truncated = true;
            channel.text->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) channel.open = false;
        return;  // end of file, or nothing more for now
    }
}

// Waits at most `wait` for data on the open channels and reads it.
void drain(Channel* channels, std::size_t count, std::chrono::milliseconds wait) {
    pollfd fds[2];
    Channel* polled[2];
    nfds_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (channels[i].open) {
            fds[n] = {channels[i].fd, POLLIN, 0};
            polled[n++] = &channels[i];
        }
    if (n == 0) {  // both closed, the tool still runs
        std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(10)));
        return;
    }
    if (poll(fds, n, static_cast<int>(wait.count())) <= 0) return;
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].revents) readAvailable(*polled[i]);
}

enum class End { Running, Ended, Lost };

// The child's end without reaping it (so its id and group stay its own). Lost: someone else
// reaped it, its status is gone and its id may already be another process's.
End ended(int pid, siginfo_t* info) {
    *info = {};
    int rc;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return End::Lost;
    return info->si_pid == pid ? End::Ended : End::Running;
}

}  // namespace

ToolResult runTool(const ToolCommand& command) {
    ToolResult result;
    std::unique_ptr<util::ChildProcess> child;
    try {
        util::ChildProcess::Options options;
        options.program = command.program;
        options.args = command.args;
        options.workDir = command.workDir;
        options.output = util::ChildProcess::Output::Separate;
        options.ownGroup = true;
        child = util::ChildProcess::launch(options);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    for (int fd : {child->outputFd(), child->errorFd()})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Channel channels[2] = {{child->outputFd(), &result.out, &result.truncated},
                           {child->errorFd(), &result.err, &result.truncated}};

    const auto deadline = Clock::now() + command.timeLimit;
    siginfo_t info{};
    End end = End::Running;
    while ((end = ended(child->pid(), &info)) == End::Running && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        drain(channels, 2,
              std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(50)));
    }
    // Whatever the tool left running (or the tool itself at the time limit) goes now, which also
    // closes the pipes' last writers.
    if (end != End::Lost) child->killGroup();
    while (channels[0].open || channels[1].open) {
        const auto before = result.out.size() + result.err.size();
        drain(channels, 2, std::chrono::milliseconds(200));
        // A writer that escaped the group keeps a pipe open; its output is not the tool's.
        if (result.out.size() + result.err.size() == before) break;
    }
    child->exitCode();  // reaps
    if (end == End::Running) {
        result.status = ToolResult::Status::TimedOut;
    } else if (end == End::Lost) {
        result.status = ToolResult::Status::Exited;
        result.exitCode = -1;
    } else if (info.si_code == CLD_EXITED) {
        result.status = ToolResult::Status::Exited;
        result.exitCode = info.si_status;
    } else {
        result.status = ToolResult::Status::Crashed;
        result.exitCode = info.si_status;
    }
    return result;
}

std::string fileArgument(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

std::string toolSetting(const std::string& key, const std::string& fallback) {
    try {
        return Poco::Util::Application::instance().config().getString(key, fallback);
    } catch (const Poco::Exception&) {
        return fallback;  // no application (tools run from tests)
    }
}

std::chrono::milliseconds toolTimeLimit(const std::string& key,
                                        std::chrono::milliseconds fallback) {
    Poco::Int64 ms = 0;
    if (Poco::NumberParser::tryParse64(toolSetting(key, ""), ms) && ms > 0)
        return std::chrono::milliseconds(ms);
    return fallback;
}

}  // namespace sarnel::inspection
