/*
 * Runs an external program without a shell and collects its standard output, with one deadline
 * covering both reading and exit. Pipes are set up and the child is spawned, then a poll loop
 * drains both streams, and a wait loop reaps the child or kills it when time is up. The result
 * tells apart not started, not finished, ended by a signal and exited.
 */
#include "MxfToolRun.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sarnel::inspection {

namespace {
constexpr std::size_t kMaxOutput = 256u << 20;  // a report larger than this is cut
}

ToolRun runMxfTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingFolder, int finishMs) {
    ToolRun r;
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other spawned programs, where an inherited
    // write end would delay end of file.
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // A tool that reads standard input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!workingFolder.empty() && access(workingFolder.c_str(), X_OK) == 0)
        posix_spawn_file_actions_addchdir_np(&fa, workingFolder.c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write ends must go, or the reads below would not see end of file.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    r.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(finishMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        // An interrupted poll starts over with the remaining time recomputed.
        if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
        for (auto& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n > 0) {
                // Error output, and output past the limit, is read and dropped so that a full pipe
                // cannot stall the tool.
                if (p.fd == out[0] && r.output.size() < kMaxOutput) r.output.append(buf, n);
            } else {
                close(p.fd);
                p.fd = -1;
                --open;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    // The pipes closed; give the child the rest of the time to exit.
    while (true) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The blocking wait after the kill reaps the child, and finished is left unset.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return r;
        }
        usleep(2000);
    }
    r.finished = true;
    if (WIFSIGNALED(status)) {
        r.crashed = true;
        // For a crash, exitCode carries the signal number.
        r.exitCode = WTERMSIG(status);
    } else {
        r.exitCode = WEXITSTATUS(status);
    }
    return r;
}

}  // namespace sarnel::inspection
