/*
 * Starts a program or a forked function in a process group of its own, reads its output and ends
 * the whole group. Both constructors finish by registering the group with the keeper, and stop,
 * which the destructor calls, takes it back. The exit code is collected in wait alone and kept in
 * m_exit, so the pid is not used for waiting or for kill after that. Whether something still runs
 * is read from /proc, which tells zombies from live processes.
 */
#include "ChildProcess.h"

#include "ProgramGroup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// State and process group of a process from /proc/<pid>/stat; false when it is gone.
bool readStat(pid_t pid, char* state, pid_t* group) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The fields needed stand near the start, so one short read will do; a byte stays free for the
    // closing zero.
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    // The command name may hold anything, ')' too: the fields follow the last ')'.
    const char* close = std::strrchr(text, ')');
    int parent = 0, pgrp = 0;
    // From "42 (a) b) S 7 42" this takes state S, parent 7 and group 42.
    if (!close || std::sscanf(close + 1, " %c %d %d", state, &parent, &pgrp) != 3) return false;
    *group = pgrp;
    return true;
}

bool ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The result points into texts, which must outlive it and stay unchanged; the closing null marks
// the end for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool processRuns(pid_t pid) {
    char state = 0;
    pid_t group = 0;
    return pid > 0 && readStat(pid, &state, &group) && !ended(state);
}

// Searches /proc because kill with signal 0 would also succeed for a group that holds only
// zombies.
bool groupRuns(pid_t group) {
    if (group <= 0) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool runs = false;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries that are not wholly a number, such as "self".
        if (pid <= 0 || *end != 0) continue;
        char state = 0;
        pid_t g = 0;
        if (readStat(static_cast<pid_t>(pid), &state, &g) && g == group && !ended(state)) {
            runs = true;
            break;
        }
    }
    ::closedir(proc);
    return runs;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Environment& env, const std::filesystem::path& outputFile) {
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        // The "=" is part of the comparison, so an override of PATH leaves PATH_INFO alone.
        bool replaced = false;
        for (const auto& [name, value] : env)
            replaced |= std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
        if (!replaced) envText.emplace_back(*e);
    }
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    // Taken only now that both vectors are full: growing them could move the strings pointed to.
    std::vector<char*> envp = pointers(envText);
    std::vector<char*> argv = pointers(argText);

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFile.empty()) {
        // Close-on-exec keeps the pipe out of other children, where an open write end would hold
        // back the end of output; the copy dup2 puts on standard output lacks the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, named by its pid
    const int rc = posix_spawnp(&m_pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // With the owner's write end still open, readLine would not see the end of file.
    if (fds[1] >= 0) ::close(fds[1]);
    m_out = fds[0];
    if (rc != 0) {
        // The destructor does not run when a constructor throws, so the read end is closed here.
        if (m_out >= 0) ::close(m_out);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    keepGroup(m_pid);
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (m_pid == 0) {
        ::setpgid(0, 0);
        // The copy inherited the write end of the keeper's pipe; holding it would hide the
        // program's end from the keeper.
        leaveGroupKeeper();
        ::_exit(body());
    }
    ::setpgid(m_pid, m_pid);  // also here, so the group exists whichever side runs first
    keepGroup(m_pid);
}

ChildProcess::~ChildProcess() {
    stop();
    if (m_out >= 0) ::close(m_out);
}

// Serves a complete line from m_buffer first, even with waitMs 0, and reads more only when none is
// there.
bool ChildProcess::readLine(std::string* line, int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        if (m_out < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_out, POLLIN, 0};
        // On a time-out or an interrupted poll the deadline check above decides.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

// waitMs counts anew for every line, so the total may be longer.
std::vector<std::string> ChildProcess::readAll(int waitMs) {
    std::vector<std::string> lines;
    std::string line;
    while (readLine(&line, waitMs)) lines.push_back(line);
    return lines;
}

// Polls, at least once even with limit 0. SIGTERM (15) as the cause of death gives 143.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!m_exit) {
        int status = 0;
        const pid_t rc = ::waitpid(m_pid, &status, WNOHANG);
        if (rc == m_pid)
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (rc < 0 && errno != EINTR)
            m_exit = -1;  // collected elsewhere: its code is lost
        else if (Clock::now() >= end)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_exit;
}

void ChildProcess::kill(int signal) {
    // Until it is collected the pid stays ours, even when the child has ended.
    if (!m_exit) ::kill(m_pid, signal);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!m_groupEnded) {
        // Until the child is collected its pid names the group and no other.
        auto groupGone = [&](std::chrono::milliseconds limit) {
            const auto end = Clock::now() + limit;
            for (;;) {
                wait(std::chrono::milliseconds(0));
                if (!groupRuns(m_pid)) return true;
                if (Clock::now() >= end) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
        // The group can outlive the child when something the child started still runs.
        if (groupRuns(m_pid)) {
            ::kill(-m_pid, SIGTERM);
            if (!groupGone(grace)) {
                ::kill(-m_pid, SIGKILL);
                groupGone(std::chrono::seconds(5));
            }
        }
        wait(std::chrono::seconds(5));
        // Only now, or the keeper could later signal a group that has taken over the number.
        releaseGroup(m_pid);
        m_groupEnded = true;
    }
    return m_exit.value_or(-1);
}

}  // namespace vt
