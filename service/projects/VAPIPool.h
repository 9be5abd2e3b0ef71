// The process-wide set of project instances, one per project key, at most 20 at a time. It
// answers every project action of the API and stops all projects at shut-down. It never stops
// a running analysis to make room: when every instance is in use or runs an analysis, a Start
// of a new key is refused and other actions run on a short-lived instance outside the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "VAPI.h"
#include "WorkerReaper.h"
#include "core/Request.h"
#include "core/Response.h"

namespace Poco {
class Logger;
}

namespace sarnel::projects {

struct VAPIPoolEntry {
    // Shared with requests running on it, so dropping the entry never destroys an instance in use.
    std::shared_ptr<VAPIInstance> instance;
    uint8_t closeAttempts = 0;
};

class VAPIPool {
  public:
    static constexpr size_t kMaxInstances = 20;
    static constexpr int kMaxCloseAttempts = 3;

    static VAPIPool& instance();

    // Initialises the analysis library with the executable's folder; false ends the service.
    bool initialize();
    // Stops every open project (shut-down); afterwards the pool takes no new requests.
    void stop();
    bool acceptsNewInstances() const { return !m_stopping.load(); }

    core::ResponsePtr process(const core::Request& request);
    // Delete: stops every instance of the request's id and removes the project folder.
    core::ResponsePtr remove(const core::Request& request);

    // Logs each instance's information; the caller holds the read lock.
    void logInformation();

    size_t size();

  private:
    using Map = std::map<std::string, VAPIPoolEntry>;

    VAPIPool();
    // The instance of the key, counted as in use (null when the pool is full).
    std::shared_ptr<VAPIInstance> findOrCreate(const core::Request& request,
                                               const std::string& key);
    // Closes idle instances until there is room; false when none may be closed.
    bool makeRoom();
    // Instances that may be closed, best victim first.
    std::vector<Map::iterator> evictionOrder();
    core::ResponsePtr processOutsidePool(const core::Request& request, const std::string& key);
    void closeAll();

    Map m_instances;
    std::shared_mutex m_lock;
    Poco::Logger& m_logger;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<WorkerReaper> m_reaper;  // from initialize until stop
};

// The dispatcher's default handler and its Delete handler.
core::ResponsePtr dispatchToPool(core::Request& request);
core::ResponsePtr dispatchDelete(core::Request& request);

}  // namespace sarnel::projects
