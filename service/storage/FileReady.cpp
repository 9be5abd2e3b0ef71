/*
 * Tells whether a file is complete in two ways: a lock test made when the question is asked, or a
 * size or modification time compared between ticks of one background thread. FileReadyFactory::add
 * finds or makes the watcher of a path and id, and isReady then asks it; for a periodic watcher
 * this reads the flag that a tick has set. The registry owns the watchers while the timer holds
 * weak references, so a removed one stops ticking. Request threads and the timer thread share the
 * retry count, two atomic flags and the job list. Neither the timer's mutex nor the registry's is
 * held while a file is inspected.
 */
#include "storage/FileReady.h"

#include "core/VAPIException.h"
#include "storage/LeaseBreak.h"
#include "storage/SystemErrorText.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sarnel::storage {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSource = "FileReady";

Poco::Logger& logger() { return Poco::Logger::get("Application"); }

// One thread runs the ticks of every periodic watcher; a watcher that is gone is dropped.
class SharedTimer {
  public:
    static SharedTimer& instance() {
        static SharedTimer timer;
        return timer;
    }

    void schedule(const std::shared_ptr<FilePeriodicCheck>& watcher,
                  std::chrono::milliseconds period) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread starts with the first job, so a process that uses lock watchers alone has
        // none. Testing under the mutex keeps two first calls from starting two threads.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_jobs.push_back({Clock::now() + period, period, watcher});
        // The thread may be asleep until a later due time; the wake makes it pick the earliest job
        // again with the new one included.
        m_wake.notify_one();
    }

    ~SharedTimer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            m_wake.notify_one();
        }
        // The mutex is free again before the join, since run() must take it to see m_quit and
        // leave. A tick under way is finished first.
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    struct Job {
        Clock::time_point due;
        std::chrono::milliseconds period;
        // Weak, so a pending job does not keep a watcher alive once the registry and its callers
        // have let go of it.
        std::weak_ptr<FilePeriodicCheck> watcher;
    };

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            if (m_jobs.empty()) {
                m_wake.wait(lock);
                continue;
            }
            auto next = std::min_element(m_jobs.begin(), m_jobs.end(),
                                         [](const Job& a, const Job& b) { return a.due < b.due; });
            // A copy: the wait lets schedule() grow the vector under the element.
            if (const Clock::time_point due = next->due; due > Clock::now()) {
                m_wake.wait_until(lock, due);
                continue;
            }
            // The job leaves the list before the mutex is released: a slow tick does not hold up
            // schedule(), and no iterator has to survive the unlocked stretch.
            Job job = *next;
            m_jobs.erase(next);
            lock.unlock();
            bool again = false;
            if (auto watcher = job.watcher.lock()) {
                // An exception leaving the thread would end the process. A failed tick counts as
                // one to repeat, so a passing file system error does not end the watching.
                try {
                    again = watcher->onTimer();
                } catch (const Poco::Exception& e) {
                    logger().error("File ready tick failed: " + e.displayText(), kSource, __LINE__);
                    again = true;
                } catch (const std::exception& e) {
                    logger().error(std::string("File ready tick failed: ") + e.what(), kSource,
                                   __LINE__);
                    again = true;
                }
            }
            lock.lock();
            // A period of 0 ticks once.
            if (again && job.period.count() > 0) {
                // Counting from the old due time keeps ticks from drifting: with a period of 500
                // ms, a job due at 1000 ms is next due at 1500 ms even if its tick ended at 1080
                // ms.
                job.due += job.period;
                m_jobs.push_back(std::move(job));
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Job> m_jobs;
    bool m_quit = false;
    std::thread m_thread;
};

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Reading each byte as unsigned keeps values above 127 from being sign-extended into the upper
    // bits of the hash.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Whether another process holds the file open (for writing only, with writersOnly).
bool openedElsewhere(dev_t device, ino_t inode, bool writersOnly, int ownFd) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fdError;
        // With an error code, a folder that cannot be opened gives an empty range instead of an
        // exception, as when the process ends during the scan.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            const std::string number = fd.path().filename().string();
            // The caller's own descriptor would make the file look open every time. Other
            // descriptors of this process still count.
            if (pid == self && number == std::to_string(ownFd)) continue;
            struct stat st {};
            // stat follows the link to the open file itself, so device and inode match even if the
            // file was renamed or opened by another name.
            if (::stat(fd.path().c_str(), &st) != 0) continue;
            if (st.st_dev != device || st.st_ino != inode) continue;
            if (!writersOnly) return true;
            std::ifstream info(process.path() / "fdinfo" / number);
            std::string key;
            while (info >> key) {
                if (key != "flags:") continue;
                std::string octal;
                info >> octal;
                // The field is octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, which is a
                // writer; 0100000 leaves O_RDONLY and the scan goes on.
                const long flags = std::strtol(octal.c_str(), nullptr, 8);
                if ((flags & O_ACCMODE) != O_RDONLY) return true;
                break;
            }
        }
    }
    return false;
}

// Counts in units of 100 ns: 1 s and 500 ns give 10000000 + 5 plus the fixed offset. Differences
// below 100 ns are lost.
std::int64_t fileTime(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + 116444736000000000LL;
}

// Takes the offset of fileTime() off again and drops the fraction, so two times within the same
// second print alike.
std::string utcText(std::int64_t fileTime) {
    const std::time_t seconds =
        static_cast<std::time_t>((fileTime - 116444736000000000LL) / 10000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%FT%TZ", &tm);
    return text;
}

}  // namespace

FileReady::FileReady(std::string path, std::string id, std::int32_t intervalMs)
    : m_path(std::move(path)), m_id(std::move(id)), m_interval(intervalMs) {
    std::error_code ec;
    if (!fs::exists(m_path, ec))
        throw Poco::FileNotFoundException("Detection if a file is ready requires an existent file.",
                                          m_path, -1);
}

bool FileReady::gaveUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gaveUp;
}

// Retries are shared by isReady(), the lock test and the timer ticks, and a success does not
// refill them. Five calls bring the count from 5 to 0 and return true; the next sets m_gaveUp.
bool FileReady::useRetry() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_retries > 0) {
        --m_retries;
        return true;
    }
    m_gaveUp = true;
    return false;
}

bool FileReady::isReady() {
    // Giving up is final: a file that appears later is still reported as not ready by this
    // watcher.
    if (gaveUp()) return false;
    std::error_code ec;
    if (fs::exists(m_path, ec)) {
        const bool ready = check();
        if (ready && logger().trace())
            logger().trace("File [" + m_path + "] is ready.", kSource, __LINE__);
        return ready;
    }
    // A plain missing file leaves ec clear. An error here means the question could not be
    // answered, so it is thrown and costs no retry.
    if (ec) throw Poco::FileException(ec.message(), m_path, ec.value());
    if (logger().debug())
        logger().debug("Detection if a file is ready does not find the file [" + m_path + "].",
                       kSource, __LINE__);
    if (!useRetry())
        logger().error("Too many retries done without file [" + m_path + "] found on filesystem.",
                       kSource, __LINE__);
    return false;
}

bool FileLockBase::check() {
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer or for another holder's lease to
    // be broken; the latter fails with EWOULDBLOCK instead.
    const int fd = ::open(path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    int error = fd < 0 ? errno : 0;
    bool busy = error == EWOULDBLOCK;  // someone holds a lease
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = EINVAL;  // FIFOs, sockets and devices are never ready
        } else if (const std::uint64_t breaks = leaseBreaks();
                   ::fcntl(fd, F_SETSIG, leaseBreakSignal()) == 0 &&
                   ::fcntl(fd, F_SETLEASE, m_sharedRead ? F_RDLCK : F_WRLCK) == 0) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            // someone opened the file while the lease was held
            if (leaseBreaks() != breaks) {
                error = EAGAIN;
                busy = true;
            }
        } else if (errno == EAGAIN) {
            // The kernel refused the lease because of a conflicting open, so the scan of /proc is
            // not needed. Other errors, such as a file system without leases, go on to that scan.
            error = EAGAIN;
            busy = true;
        } else if (openedElsewhere(st.st_dev, st.st_ino, m_sharedRead, fd)) {
            error = EAGAIN;
            busy = true;
        }
        if (::close(fd) != 0)
            logger().warning("Failed to close handle for file [" + path() + "].", kSource,
                             __LINE__);
    }
    if (error == 0) return true;
    logger().warning("Opening [" + path() + "] for reading returned: [" + std::to_string(error) +
                         "]-[" + windowsErrorText(error) + "].",
                     kSource, __LINE__);
    // A writer that still holds the file costs no retry.
    if (!busy) useRetry();
    return false;
}

bool FilePeriodicCheck::onTimer() {
    // stop() may come from a request thread while the job is still queued; this test turns the
    // next tick into the last.
    if (m_stopped) return false;
    struct stat st {};
    if (::stat(path().c_str(), &st) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            throw Poco::FileException(windowsErrorText(error), path(), error);
        logger().warning("Checking if file [" + path() + "] changed state failed.", kSource,
                         __LINE__);
        // A missing file uses up a retry per tick. When none is left the watcher stops, so the
        // timer does not go on looking for a deleted file.
        if (!useRetry()) {
            stop();
            logger().error(
                "File [" + path() + "] failed to be checked because was not found in filesystem.",
                kSource, __LINE__);
        }
        return !m_stopped;
    }
    // isStable() calls stop() itself when it finds no change, so the return below then takes the
    // job off the timer. m_ready stays set, and later changes to the file are not noticed.
    if (isStable()) m_ready = true;
    return !m_stopped;
}

bool FileGrowing::isStable() {
    struct stat st {};
    if (::stat(path().c_str(), &st) != 0)
        throw Poco::FileException(windowsErrorText(errno), path(), errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Two equal readings in a row are needed: ticks that see 100, 250 and 250 bytes answer false,
    // false and true.
    if (size == m_lastSize) {
        stop();
        if (logger().debug())
            logger().debug("File [" + path() + "] finished to grow.", kSource, __LINE__);
        return true;
    }
    if (logger().trace())
        logger().trace("File [" + path() + "] changed size [" + std::to_string(m_lastSize) + "]-[" +
                           std::to_string(size) + "].",
                       kSource, __LINE__);
    m_lastSize = size;
    return false;
}

bool FileLastModified::isStable() {
    struct stat st {};
    if (::stat(path().c_str(), &st) != 0)
        throw Poco::FileException(windowsErrorText(errno), path(), errno);
    const std::int64_t time = fileTime(st.st_mtim);
    // The start value INT64_MIN matches no real time, so the first tick just records one and the
    // second is the earliest that can report ready.
    if (time == m_lastWriteTime) {
        stop();
        if (logger().debug())
            logger().debug("File [" + path() + "] modified date is the same.", kSource, __LINE__);
        return true;
    }
    if (m_lastWriteTime != INT64_MIN && logger().trace())
        logger().trace("File [" + path() + "] changed modification time [" +
                           utcText(m_lastWriteTime) + "]-[" + utcText(time) + "].",
                       kSource, __LINE__);
    m_lastWriteTime = time;
    return false;
}

std::size_t FileReadyFactory::KeyHash::operator()(const Key& key) const {
    const std::uint64_t h1 = fnv1a(key.path);
    const std::uint64_t h2 = fnv1a(key.id);
    const std::uint64_t seed = h1 + 0x9e3779b9;
    // The shifts make the order of the parts count, so a path and id exchanged normally hash
    // differently. Key equality still decides, and a collision merely costs a comparison.
    return static_cast<std::size_t>(seed ^ (h2 + 0x9e3779b9 + (seed << 6) + (seed >> 2)));
}

FileReadyFactory::FileReadyFactory() {
    try {
        const auto& config = Poco::Util::Application::instance().config();
        // Values below 1 are raised to 1. A setting that is not an integer throws and ends in the
        // handler below, leaving the limits not yet assigned at their defaults.
        m_limits.maxWatchers = static_cast<std::size_t>(std::max(
            1, config.getInt("FileReadyMaxWatchers", static_cast<int>(m_limits.maxWatchers))));
        m_limits.idle = std::chrono::seconds(std::max(
            1, config.getInt("FileReadyIdleSeconds", static_cast<int>(m_limits.idle.count()))));
    } catch (const Poco::Exception&) {
        // no application: the defaults
    }
}

FileReadyFactory& FileReadyFactory::instance() {
    static FileReadyFactory factory;
    return factory;
}

std::shared_ptr<FileReady> FileReadyFactory::create(const std::string& type,
                                                    const std::string& path, const std::string& id,
                                                    std::int32_t intervalMs) {
    // Tested before the interval, so an empty type gives null even with a negative interval.
    if (type.empty()) return nullptr;
    if (intervalMs < 0)
        throw core::VAPIException(EINVAL, "Negative period for detection if a file is ready");
    std::shared_ptr<FilePeriodicCheck> periodic;
    if (Poco::icompare(type, "lock") == 0)
        return std::make_shared<FileLockBase>(path, id, intervalMs, true);
    if (Poco::icompare(type, "lock_unshared") == 0)
        return std::make_shared<FileLockBase>(path, id, intervalMs, false);
    if (Poco::icompare(type, "growing") == 0)
        periodic = std::make_shared<FileGrowing>(path, id, intervalMs);
    else if (Poco::icompare(type, "lastmodified") == 0)
        periodic = std::make_shared<FileLastModified>(path, id, intervalMs);
    else
        throw Poco::InvalidArgumentException();
    // Lock watchers returned earlier do their work in the thread that asks. The timer keeps no
    // ownership, so the caller must hold the result for the ticks to continue.
    SharedTimer::instance().schedule(periodic, std::chrono::milliseconds(intervalMs));
    return periodic;
}

// The caller must hold m_mutex.
void FileReadyFactory::dropIdle(Clock::time_point now) {
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        if (now - it->second.lastPolled > m_limits.idle) {
            // A caller may still hold the watcher, which would keep the timer's weak reference
            // valid; stop() ends the ticks regardless.
            if (auto periodic = std::dynamic_pointer_cast<FilePeriodicCheck>(it->second.watcher))
                periodic->stop();
            it = m_watchers.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<FileReady> FileReadyFactory::add(const std::string& type, const std::string& path,
                                                 const std::string& id, std::int32_t intervalMs) {
    const Key key{path, id};
    const auto now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropIdle(now);
        auto found = m_watchers.find(key);
        if (found != m_watchers.end()) {
            // add() doubles as the poll that keeps a watcher from becoming idle. Type and interval
            // are not part of the key, so the existing watcher is returned whatever the call asks
            // for.
            found->second.lastPolled = now;
            return found->second.watcher;
        }
        // An empty type is a mere lookup that creates nothing, so a full registry does not refuse
        // it.
        if (!type.empty() && m_watchers.size() >= m_limits.maxWatchers)
            throw core::VAPIException(EBUSY, "Too many files are watched for readiness");
    }
    // Made without the mutex, because the constructor goes to the file system and scheduling takes
    // the timer's mutex.
    auto watcher = create(type, path, id, intervalMs);
    if (!watcher) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another call may have registered the same key while the mutex was free. Its watcher stays,
    // and this one is stopped so that the timer drops it.
    if (!m_watchers.emplace(key, Entry{watcher, now}).second) {
        if (auto periodic = std::dynamic_pointer_cast<FilePeriodicCheck>(watcher)) periodic->stop();
        logger().warning(
            "Failed to add a file ready watcher for [" + type + "]-[" + path + "]-[" + id + "].",
            kSource, __LINE__);
        return nullptr;
    }
    return watcher;
}

bool FileReadyFactory::remove(const std::string& path, const std::string& id) {
    std::shared_ptr<FileReady> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_watchers.find(Key{path, id});
        if (found == m_watchers.end()) return false;
        // This reference outlives the erase, so the watcher can be stopped, and if need be
        // destroyed, after the mutex is released.
        removed = found->second.watcher;
        m_watchers.erase(found);
    }
    if (auto periodic = std::dynamic_pointer_cast<FilePeriodicCheck>(removed)) periodic->stop();
    return true;
}

// Idle watchers are counted until the next add() drops them.
std::size_t FileReadyFactory::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watchers.size();
}

// Takes effect at the next add(); watchers beyond a lowered maximum stay registered.
void FileReadyFactory::setLimits(const Limits& limits) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits = limits;
}

}  // namespace sarnel::storage
