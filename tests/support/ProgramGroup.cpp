#include "ProgramGroup.h"

#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace vt {

namespace {

// Write end of the pipe to the keeper; -1 when there is no keeper.
int g_keeper = -1;

void tell(int32_t message) {
    if (g_keeper < 0) return;
    // One small write is atomic, so threads may register at once.
    while (::write(g_keeper, &message, sizeof message) < 0 && errno == EINTR) {}
}

void endGroups(const std::set<pid_t>& groups) {
    auto anyRuns = [&] {
        for (pid_t g : groups)
            if (groupRuns(g)) return true;
        return false;
    };
    for (pid_t g : groups) ::kill(-g, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (anyRuns() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t g : groups) ::kill(-g, SIGKILL);
}

// Reads registrations until the program is gone (end of file), then ends the groups.
[[noreturn]] void keep(int in, pid_t programGroup) {
    ::prctl(PR_SET_NAME, "group-keeper");
    ::setpgid(0, 0);  // out of the program's group, which it is going to end
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    // Away from the program's output, so that nobody reading it waits for the keeper.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    std::set<pid_t> groups;
    if (programGroup > 0) groups.insert(programGroup);
    std::string pending;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t at = 0;
        for (; at + sizeof(int32_t) <= pending.size(); at += sizeof(int32_t)) {
            int32_t message = 0;
            std::memcpy(&message, pending.data() + at, sizeof message);
            if (message > 0)
                groups.insert(message);
            else
                groups.erase(-message);
        }
        pending.erase(0, at);
    }
    endGroups(groups);
    ::_exit(0);
}

}  // namespace

void startGroupKeeper() {
    if (g_keeper >= 0) return;
    // A program started from an interactive shell leads its group already. Under ctest it
    // shares ctest's group: it takes a group of its own, and still ends with its starter.
    if (::getpgrp() != ::getpid() && ::setpgid(0, 0) == 0) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const pid_t programGroup = ::getpgrp() == ::getpid() ? ::getpid() : 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::close(fds[1]);
        keep(fds[0], programGroup);
    }
    ::close(fds[0]);
    if (keeper < 0) {
        ::close(fds[1]);
        return;
    }
    g_keeper = fds[1];
}

void keepGroup(pid_t group) { tell(group); }

void releaseGroup(pid_t group) { tell(-group); }

void leaveGroupKeeper() {
    if (g_keeper >= 0) ::close(g_keeper);
    g_keeper = -1;
}

}  // namespace vt
