/*
 * Records started children as files named by tag and PID, so that a later run can find and end
 * those still alive. setProgram chooses and checks the folder and setTag sets the name prefix;
 * cleanUp needs both before it does anything. registerChild then keeps the in-memory set and the
 * files in step, and the destructor ends what is left in the set. When the folder fails its check,
 * the set is still kept, but no PID file is created, read or removed.
 */
#include "core/util/ProcessCleaner.h"

#include "core/Paths.h"
#include "core/util/ChildProcess.h"

#include <Poco/Logger.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace sarnel::util {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(20);

Poco::Logger& logger() { return Poco::Logger::get("Application"); }

// A process that has ended but is not reaped yet (or is being reaped) is gone already.
bool processLives(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The name in parentheses may itself contain ')', so the last one counts: in "12 (a) b) S 1"
    // it is at index 8 and the state 'S' at index 10.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

// The state is checked before the time, so a process already gone gives true even with a zero
// limit. The wait can overrun the limit by about one poll step.
bool waitGone(std::uint32_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processLives(pid)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

// The absolute path with symbolic links resolved, or the absolute path when it does not exist.
std::string resolved(const std::string& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (!ec) return canonical.string();
    return fs::absolute(path, ec).lexically_normal().string();
}

}  // namespace

class ProcessCleaner::Impl {
  public:
    std::string tag;                  // prefix of this owner's PID file names
    std::recursive_mutex lock;        // guards running and every PID file change
    std::string pidDir;               // the VAPI out folder; empty until setProgram
    std::string program;              // full path of the program this owner starts
    std::set<std::uint32_t> running;  // registered as started, not yet as ended
    bool pidDirUsable = false;        // exists and others cannot plant files in it

    std::string pidFileName(std::uint32_t pid) const { return tag + std::to_string(pid); }
    void checkPidDir();
    void killStale();
};

void ProcessCleaner::Impl::checkPidDir() {
    pidDirUsable = false;
    if (pidDir.empty()) return;
    std::error_code ec;
    fs::create_directories(pidDir, ec);
    if (ec) {
        logger().error("PID folder [" + pidDir + "] cannot be created: " + ec.message() +
                       "; child processes are not recorded");
        return;
    }
    struct stat st {};
    if (lstat(pidDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        logger().error("PID folder [" + pidDir +
                       "] is not a folder; child processes are not "
                       "recorded");
        return;
    }
    // Anyone who may write here could name any process for the clean-up to end.
    if ((st.st_mode & S_IWOTH) != 0) {
        logger().error("PID folder [" + pidDir +
                       "] is writeable by every account; child processes "
                       "are not recorded and no stale process is ended");
        return;
    }
    pidDirUsable = true;
}

void ProcessCleaner::Impl::killStale() {
    // An empty tag would match every file name in the folder, so nothing is done without one.
    if (!pidDirUsable || tag.empty()) return;
    // The kernel reports a process's program without symbolic links, so the configured path is
    // resolved too before the two are compared.
    const std::string wanted = resolved(program);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(pidDir, ec)) {
        std::error_code typeError;
        // is_regular_file follows links, hence the separate test for a symbolic link.
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        const std::string base = entry.path().stem().string();
        if (base.compare(0, tag.size(), tag) != 0) continue;
        const char* first = base.data() + tag.size();
        const char* last = base.data() + base.size();
        std::uint32_t pid = 0;
        // The number must fill the rest of the name: with tag "enc", "enc412" gives 412, while
        // "enc412b" stops at the 'b' and "enc" has no digits. A value beyond 32 bits sets ec. All
        // of these files stay.
        const auto parsed = std::from_chars(first, last, pid);
        // Not a PID file of ours after all (no number, or more than a number): leave it.
        if (parsed.ec != std::errc() || parsed.ptr != last || first == last) continue;
        // kill with PID 0 would signal this process's whole group, and PID 1 is init. This process
        // may itself have been given a number that an old file names.
        if (pid > 1 && static_cast<pid_t>(pid) != getpid()) {
            const std::string image = processImagePath(pid);
            // PIDs are reused, so the number alone proves nothing: the process is ended only when
            // it runs the wanted program.
            if (!image.empty() && image == wanted) {
                logger().information("Ending process " + std::to_string(pid) + " [" + image +
                                     "] left by an earlier run");
                killProcess(pid, true);
            }
        }
        // The file goes even when no process was ended, since its PID is then free or in use by
        // another program.
        fs::remove(entry.path(), ec);
    }
}

ProcessCleaner::ProcessCleaner() : m_impl(std::make_unique<Impl>()) {}

ProcessCleaner::~ProcessCleaner() {
    std::set<std::uint32_t> running;
    {
        std::lock_guard<std::recursive_mutex> guard(m_impl->lock);
        // registerChild erases from the set, so the loop below walks a copy. The lock is also
        // released before killProcess, which may wait a long time.
        running = m_impl->running;
    }
    for (auto pid : running) {
        killProcess(pid, false);
        registerChild(pid, true);
    }
}

void ProcessCleaner::setProgram(const std::string& program) {
    m_impl->program = program;
    m_impl->pidDir = core::Paths::instance().vapiOutDir();
    m_impl->checkPidDir();
}

void ProcessCleaner::setTag(const std::string& tag) { m_impl->tag = tag; }

void ProcessCleaner::cleanUp() { m_impl->killStale(); }

void ProcessCleaner::registerChild(std::uint32_t pid, bool finished) {
    auto& impl = *m_impl;
    // Folder and file name are joined without a separator, so pidDir must end in a slash.
    const std::string path = impl.pidDir + impl.pidFileName(pid);
    std::lock_guard<std::recursive_mutex> guard(impl.lock);
    if (!finished) {
        // The child enters the set before the folder is tested, so the destructor ends it even
        // when no file could record it.
        impl.running.insert(pid);
        if (!impl.pidDirUsable) return;
        // O_EXCL makes an existing file show up as EEXIST; that is only a warning because the name
        // carries all the information. O_CLOEXEC keeps the descriptor out of programs started
        // meanwhile.
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd >= 0)
            close(fd);
        else if (errno == EEXIST)
            logger().warning("File [" + path + "] already exists.");
        else
            logger().error("PID file [" + path + "] cannot be created: " + std::strerror(errno));
    } else {
        impl.running.erase(pid);
        if (impl.pidDirUsable) unlink(path.c_str());
    }
}

std::string ProcessCleaner::processImagePath(std::uint32_t pid) {
    std::error_code ec;
    std::string image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec) {
        logger().debug("Cannot read the program of process " + std::to_string(pid) + ": " +
                       ec.message());
        return {};
    }
    // A program replaced on disk since the process started still names that program.
    static const std::string kDeleted = " (deleted)";
    // The kernel adds this suffix to the link text: "/opt/tool (deleted)" becomes "/opt/tool",
    // which killStale can compare.
    if (image.size() > kDeleted.size() &&
        image.compare(image.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        image.resize(image.size() - kDeleted.size());
    return image;
}

void ProcessCleaner::killProcess(std::uint32_t pid, bool log) {
    try {
        if (!processLives(pid)) return;
        // ESRCH means that the process ended after the check above, which is the wanted result.
        // Other errors are thrown to the handlers below, so they reach the log only when log is
        // set.
        if (kill(static_cast<pid_t>(pid), SIGTERM) != 0 && errno != ESRCH)
            throw std::system_error(errno, std::generic_category(), "SIGTERM");
        // Each signal gets its own grace period, so a call can block for about twice
        // kTerminateGrace.
        if (waitGone(pid, kTerminateGrace)) return;
        if (kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH)
            throw std::system_error(errno, std::generic_category(), "SIGKILL");
        if (!waitGone(pid, kTerminateGrace) && log)
            logger().error("Process " + std::to_string(pid) + " did not end");
    } catch (const std::system_error& e) {
        if (log) logger().error("Poco system exception " + std::to_string(pid) + ":" + e.what());
    } catch (...) {
        if (log) logger().error("Exception!!!");
    }
}

}  // namespace sarnel::util
