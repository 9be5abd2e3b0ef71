/*
 * Starts a program with posix_spawn and follows it until it has been reaped. Launching checks the
 * paths, queues the file actions that wire up the output, and hands the process id and the read
 * ends of the pipes to the new object. From then on exitCode is the single place that reaps;
 * waitFor polls it, and terminate and the destructor build on both. One mutex covers the reaped
 * flag and each signal sent, so an id is not signalled after the system may have given it to
 * another process.
 */
#include "core/util/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace sarnel::util {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

std::runtime_error launchError(const std::string& program, const std::string& reason) {
    return std::runtime_error("Cannot start " + program + ": " + reason);
}

// Checks what posix_spawn would only report as a vanished child.
void checkStartable(const ChildProcess::Options& options) {
    if (options.program.empty()) throw std::runtime_error("Cannot start an empty program name");
    // A bare name is left unchecked here, because posix_spawnp looks it up in PATH.
    if (options.program.find('/') != std::string::npos) {
        struct stat st {};
        if (stat(options.program.c_str(), &st) != 0)
            throw launchError(options.program, "the program does not exist");
        if (!S_ISREG(st.st_mode) || access(options.program.c_str(), X_OK) != 0)
            throw launchError(options.program, "the program is not an executable file");
    }
    if (!options.workDir.empty()) {
        struct stat st {};
        if (stat(options.workDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw launchError(options.program,
                              "the working folder " + options.workDir + " does not exist");
    }
}

// Frees the action list on every way out of launch, including the throws.
class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::launch(const Options& options) {
    checkStartable(options);

    SpawnActions actions;
    int pipeFds[2] = {-1, -1};
    int errorFds[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int fd : {pipeFds[0], pipeFds[1], errorFds[0], errorFds[1]})
            if (fd >= 0) close(fd);
    };
    if (options.output == Output::Pipe || options.output == Output::Separate) {
        // Close-on-exec keeps these descriptors out of programs that other threads start
        // meanwhile; the copies made by dup2 in the child do not carry the flag.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            throw launchError(options.program, std::strerror(errno));
        posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], STDOUT_FILENO);
        if (options.output == Output::Separate) {
            if (pipe2(errorFds, O_CLOEXEC) != 0) {
                // Closing the first pipe may overwrite errno, so the reason is saved beforehand.
                const int error = errno;
                closeAll();
                throw launchError(options.program, std::strerror(error));
            }
            posix_spawn_file_actions_adddup2(actions.get(), errorFds[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], STDERR_FILENO);
        }
    } else if (options.output == Output::File) {
        // File actions run in the order they are added, so a relative output file is opened from
        // the service's folder, before the change to workDir. Error output then shares the same
        // open file, and appending keeps earlier content.
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0640);
        posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
    }
    if (!options.workDir.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workDir.c_str());
    // The service's sockets and files are none of the child's business (a listening socket
    // kept open by a child would block the next start of the service).
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    // The array only points into options, which outlives the spawn call, and must end with a null
    // pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The service blocks its termination signals and ignores SIGPIPE; a child starts with the
    // defaults, so that SIGTERM stops it and its own pipelines see SIGPIPE.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    if (options.ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id equals its pid; signal relies
        // on that.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, options.program.c_str(), actions.get(), &attributes,
                                argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // The parent has to drop its write ends, or a reader would not see end of file after the child
    // exits. Setting them to -1 keeps closeAll from closing them twice.
    for (int* fd : {&pipeFds[1], &errorFds[1]})
        if (*fd >= 0) close(std::exchange(*fd, -1));
    if (rc != 0) {
        closeAll();
        throw launchError(options.program, std::strerror(rc));
    }
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(pid, pipeFds[0], errorFds[0], options.ownGroup));
}

ChildProcess::~ChildProcess() {
    // Asking for the exit code first reaps a child that has already ended, so it gets no signal.
    // Otherwise destruction blocks while the child is being ended.
    if (!exitCode()) terminate(kTerminateGrace);
    if (m_outputFd >= 0) close(m_outputFd);
    if (m_errorFd >= 0) close(m_errorFd);
}

// A negative id addresses the whole process group.
void ChildProcess::signal(int number) { kill(m_ownGroup ? -m_pid : m_pid, number); }

void ChildProcess::killGroup() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_reaped) signal(SIGKILL);
}

std::optional<int> ChildProcess::exitCode() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_reaped) return m_exitCode;
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(m_pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // Zero means the child is still running. Any other result is final: an exit with 3 gives 3, an
    // end by SIGKILL gives 128 + 9 = 137, and a failed waitpid leaves the initial -1.
    if (rc == 0) return std::nullopt;
    m_reaped = true;
    if (rc == m_pid) m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_exitCode;
}

// The state is checked before the clock, so a limit of zero still makes one check. With 25 ms the
// checks fall at about 0, 10, 20 and 30 ms, so the wait can overrun by roughly one step.
std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto code = exitCode()) return code;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(kPollStep);
    }
}

// The lock is held just around each signal, since waitFor takes the same non-recursive mutex
// through exitCode.
int ChildProcess::terminate(std::chrono::milliseconds grace) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_reaped) signal(SIGTERM);  // a pid is never reused before it is reaped
    }
    if (auto code = waitFor(grace)) return *code;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_reaped) signal(SIGKILL);
    }
    // Even a killed child may take time to disappear, so this wait is bounded as well; -1 means
    // that it was still not reaped after a minute.
    return waitFor(std::chrono::minutes(1)).value_or(-1);
}

}  // namespace sarnel::util
