/*
 * Starts, watches and ends processes, each known by pid and start time together, because the
 * kernel reuses pids. Children started here are entered in a book shared by all threads under one
 * lock, and reaping moves them from running to ended with their exit code. Liveness is read from
 * /proc, so it also works for processes that are not children; isAlive reaps first so that
 * finished children do not linger as zombies. Waiting and terminating are built on that check.
 */
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vontrix::platform {
namespace {

// lock guards both maps. An ended entry stays until a new child gets the same pid, so its exit
// code can be asked for more than once.
struct ChildBook {
    std::mutex lock;
    std::map<int32_t, uint64_t> running;                // pid -> start time, not reaped
    std::map<int32_t, std::pair<uint64_t, int>> ended;  // pid -> start time, exit code
};

ChildBook& book() {
    static ChildBook* b = new ChildBook;  // never destroyed: children may end during exit
    return *b;
}

// Reads state and start time of /proc/<pid>/stat; false when there is no such process.
bool readStat(int32_t pid, char* state, uint64_t* startTime) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The command name in parentheses may itself hold spaces and parentheses.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return false;
    // Starred conversions store nothing and are not counted, so sscanf returns 2 when both values
    // were read.
    char st = 0;
    unsigned long long start = 0;
    // After ")": state (field 3) ... starttime (field 22).
    if (std::sscanf(
            p + 1,
            " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &st,
            &start) != 2)
        return false;
    *state = st;
    *startTime = start;
    return true;
}

// exit(3) gives 3; a child ended by a signal gives -1.
int decodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The caller holds b.lock. Each pid is waited for by itself, since waitpid(-1) would also collect
// children started elsewhere in the process.
void reapLocked(ChildBook& b) {
    for (auto it = b.running.begin(); it != b.running.end();) {
        int status = 0;
        const pid_t rc = waitpid(it->first, &status, WNOHANG);
        if (rc == it->first) {
            b.ended[it->first] = {it->second, decodeStatus(status)};
            it = b.running.erase(it);
        } else if (rc < 0 && errno == ECHILD) {
            it = b.running.erase(it);  // someone else collected it
        } else {
            ++it;
        }
    }
}

}  // namespace

SpawnResult spawnProcess(const std::string& program, const std::vector<std::string>& args,
                         ProcessIdentity* started) {
    reapChildren();
    struct stat st {};
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SpawnResult::NotFound;

    // The pointers lead into program and args, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child starts clean whatever thread starts it: every signal unblocked and at its
    // default (a service thread blocks SIGTERM, which the worker must act on), no standard
    // channels of ours and none of our other descriptors (listening sockets above all, which
    // a worker that outlives a crashed service would keep bound).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    // File actions are carried out in order, so this follows the three opens and closes
    // descriptors 3 and up.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The file may vanish after the check above, or the interpreter its first line names may be
    // missing.
    if (rc == ENOENT) return SpawnResult::NotFound;
    if (rc != 0) return SpawnResult::Failed;

    // Read before anyone reaps it, so even a child that ended at once has its start time.
    char state = 0;
    uint64_t startTime = 0;
    readStat(pid, &state, &startTime);
    {
        ChildBook& b = book();
        std::lock_guard<std::mutex> guard(b.lock);
        b.running[pid] = startTime;
        // An ended child with the same pid would otherwise lend its old exit code to the new one.
        b.ended.erase(pid);
    }
    if (started != nullptr) {
        started->pid = pid;
        started->start_time = startTime;
    }
    return SpawnResult::Started;
}

// 0 means not running: a pid of 0 or less, no readable /proc entry, or a zombie or dead process,
// whose entry can outlast its end until it is collected.
uint64_t processStartTime(int32_t pid) {
    char state = 0;
    uint64_t start = 0;
    if (pid <= 0 || !readStat(pid, &state, &start)) return 0;
    if (state == 'Z' || state == 'X' || state == 'x') return 0;
    return start;
}

ProcessIdentity currentProcess() {
    ProcessIdentity me;
    me.pid = static_cast<int32_t>(getpid());
    me.start_time = processStartTime(me.pid);
    return me;
}

bool isAlive(const ProcessIdentity& process) {
    if (process.pid <= 0) return false;
    reapChildren();
    const uint64_t start = processStartTime(process.pid);
    if (start == 0) return false;
    // A recorded start time of 0 is unknown and matches on the pid alone. Otherwise pid 1200
    // recorded with start 5000 and now showing 9000 is a different process.
    return process.start_time == 0 || process.start_time == start;
}

void reapChildren() {
    ChildBook& b = book();
    std::lock_guard<std::mutex> guard(b.lock);
    reapLocked(b);
}

// False while the child runs and for a process the book has no ending for. Calls reapLocked
// because reapChildren would lock the same non-recursive mutex again.
bool exitCode(const ProcessIdentity& process, int* code) {
    ChildBook& b = book();
    std::lock_guard<std::mutex> guard(b.lock);
    reapLocked(b);
    const auto it = b.ended.find(process.pid);
    if (it == b.ended.end()) return false;
    if (process.start_time != 0 && it->second.first != 0 && it->second.first != process.start_time)
        return false;
    if (code != nullptr) *code = it->second.second;
    return true;
}

// A negative waitMs waits without limit and 0 checks once. It polls every 5 ms because waitpid
// works only for children.
bool waitForExit(const ProcessIdentity& process, int64_t waitMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    while (isAlive(process)) {
        if (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool terminateProcess(const ProcessIdentity& process) {
    if (!isAlive(process)) return true;
    // ESRCH means the process ended after the check above, so the wait below confirms it instead
    // of reporting a failure.
    if (kill(process.pid, SIGKILL) != 0 && errno != ESRCH) return false;
    return waitForExit(process, 5000);
}

// Only exact values match; for anything else the result is false and *nice is unchanged.
bool niceForPriorityClass(uint32_t priorityClass, int* nice) {
    static constexpr struct {
        uint32_t priorityClass;
        int nice;
    } kLevels[] = {
        {PRIORITY_CLASS_IDLE, 19},  {PRIORITY_CLASS_BELOW_NORMAL, 10},
        {PRIORITY_CLASS_NORMAL, 0}, {PRIORITY_CLASS_ABOVE_NORMAL, -5},
        {PRIORITY_CLASS_HIGH, -10}, {PRIORITY_CLASS_REALTIME, -15},
    };
    for (const auto& level : kLevels) {
        if (level.priorityClass == priorityClass) {
            *nice = level.nice;
            return true;
        }
    }
    return false;
}

bool setPriorityClass(const ProcessIdentity& process, uint32_t priorityClass) {
    int nice = 0;
    if (!niceForPriorityClass(priorityClass, &nice) || !isAlive(process)) return false;
    // Linux lets a process lower a nice value only with privilege or a suitable resource limit, so
    // raising the priority can fail here and give false.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(process.pid), nice) == 0;
}

}  // namespace vontrix::platform
