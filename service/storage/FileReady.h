// Readiness watchers of GetFileReady: whether a file is complete (no longer being written).
// One registry per process keyed by (path, request id); the periodic tests share one timer
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sarnel::storage {

class FileReady {
  public:
    // Throws Poco::FileNotFoundException (code -1) when the path does not exist.
    FileReady(std::string path, std::string id, std::int32_t intervalMs);
    virtual ~FileReady() = default;
    FileReady(const FileReady&) = delete;
    FileReady& operator=(const FileReady&) = delete;

    // One readiness question; a missing file costs a retry, the sixth miss gives up for good.
    bool isReady();
    // Takes one retry; false (and gives up) when none is left.
    bool useRetry();
    bool gaveUp() const;

    const std::string& path() const { return m_path; }
    const std::string& id() const { return m_id; }
    std::int32_t interval() const { return m_interval; }

  protected:
    virtual bool check() = 0;

  private:
    const std::string m_path;
    const std::string m_id;
    const std::int32_t m_interval;
    mutable std::mutex m_mutex;  // retries and gave-up flag: request and timer threads
    int m_retries = 5;
    bool m_gaveUp = false;
};

// Ready when the file can be opened with no writer ("lock") or no other opener at all
// ("lock_unshared"): a lease is taken and dropped at once; where leases fail, the open files
// of every process are read from /proc.
class FileLockBase : public FileReady {
  public:
    FileLockBase(std::string path, std::string id, std::int32_t intervalMs, bool sharedRead)
        : FileReady(std::move(path), std::move(id), intervalMs), m_sharedRead(sharedRead) {}
    bool isSharedRead() const { return m_sharedRead; }

  protected:
    bool check() override;

  private:
    const bool m_sharedRead;
};

// Ready when a property of the file stays the same over one period; ticks on the shared timer.
class FilePeriodicCheck : public FileReady, public std::enable_shared_from_this<FilePeriodicCheck> {
  public:
    using FileReady::FileReady;
    // One timer tick; false when the timer should stop.
    bool onTimer();
    void stop() { m_stopped = true; }
    bool stopped() const { return m_stopped; }

  protected:
    bool check() override { return m_ready; }
    // Compares the property with its last value; true when unchanged.
    virtual bool isStable() = 0;

  private:
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stopped{false};
};

class FileGrowing : public FilePeriodicCheck {
  public:
    using FilePeriodicCheck::FilePeriodicCheck;

  protected:
    bool isStable() override;

  private:
    std::uint64_t m_lastSize = 0;
};

class FileLastModified : public FilePeriodicCheck {
  public:
    using FilePeriodicCheck::FilePeriodicCheck;

  protected:
    bool isStable() override;

  private:
    std::int64_t m_lastWriteTime = INT64_MIN;  // none seen yet
};

class FileReadyFactory {
  public:
    struct Limits {
        std::size_t maxWatchers = 1000;
        std::chrono::seconds idle{3600};  // a watcher nobody asked for so long is dropped
    };

    static FileReadyFactory& instance();

    // A watcher of the type ("lock", "lock_unshared", "growing", "lastmodified", any case);
    // none for an empty type. Throws Poco::InvalidArgumentException for another type and
    // core::VAPIException(EINVAL) for a negative interval.
    static std::shared_ptr<FileReady> create(const std::string& type, const std::string& path,
                                             const std::string& id, std::int32_t intervalMs);
    // The watcher of (path, id), made when there is none. Throws core::VAPIException(EBUSY)
    // when the registry is full.
    std::shared_ptr<FileReady> add(const std::string& type, const std::string& path,
                                   const std::string& id, std::int32_t intervalMs);
    bool remove(const std::string& path, const std::string& id);
    std::size_t size() const;
    void setLimits(const Limits& limits);

  private:
    FileReadyFactory();
    struct Key {
        std::string path;
        std::string id;
        bool operator==(const Key& other) const { return path == other.path && id == other.id; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        std::shared_ptr<FileReady> watcher;
        std::chrono::steady_clock::time_point lastPolled;
    };
    void dropIdle(std::chrono::steady_clock::time_point now);

    mutable std::mutex m_mutex;
    std::unordered_map<Key, Entry, KeyHash> m_watchers;
    Limits m_limits;
};

}  // namespace sarnel::storage
