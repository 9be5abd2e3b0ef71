/*
 * Starts a program with its standard output on a pipe and hands that output back line by line. The
 * constructor builds the environment and arguments, spawns the child as leader of a new process
 * group and keeps the pipe's read end. Reading goes through m_buffer, which carries bytes past the
 * current line over to the next call. wait() collects the exit status once, and the destructor
 * relies on m_waited to know whether the child must still be reaped.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vt {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy made by dup2 on its
    // standard output survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        // Inherited variables that env sets anew are dropped, so each name occurs once. Comparing
        // the "=" too keeps AB=1 when only A is replaced.
        for (const auto& [name, value] : env)
            replaced |= std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
        if (!replaced) envText.emplace_back(*e);
    }
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings of envText, so that vector must not change from here until the
    // spawn; the same goes for argText and argv.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Its own process group, so that ending it ends whatever it started as well.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&m_pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end open, read would never report end of output.
    close(fds[1]);
    m_out = fds[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_waited) {
        ::kill(-m_pid, SIGKILL);
        wait();
    } else if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);  // what it left behind
    }
    if (m_out >= 0) close(m_out);
}

bool ChildProcess::readLine(std::string* line, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The buffer is searched before polling, since one read may have brought several lines. After
    // a poll that timed out or was interrupted, the remaining time is computed afresh, so the
    // limit covers the whole call.
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

std::vector<std::string> ChildProcess::readAll(int waitMs) {
    std::vector<std::string> lines;
    std::string line;
    while (readLine(&line, waitMs)) lines.push_back(line);
    // The limit applies to each line, not to the sum.
    return lines;
}

int ChildProcess::wait() {
    if (!m_waited && m_pid > 0) {
        while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {}
        m_waited = true;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::kill(int signal) {
    // Signals the program alone, not its group, and not after wait(), when the system may have
    // given the pid to another process.
    if (m_pid > 0 && !m_waited) ::kill(m_pid, signal);
}

}  // namespace vt
