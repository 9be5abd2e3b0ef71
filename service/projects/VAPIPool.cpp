#include "VAPIPool.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "Log.h"
#include "ResultCodes.h"
#include "core/Paths.h"
#include "core/VAPIException.h"
#include "core/util/Utf16.h"

namespace sarnel::projects {

using core::Request;
using core::ResponsePtr;
using core::VAPIException;

namespace {

constexpr const char* kLogSource = "VAPIPool";
// A request whose instance was dropped between lookup and run looks it up again; a few rounds
// are enough unless the pool is being emptied.
constexpr int kLookupRounds = 8;

}  // namespace

VAPIPool& VAPIPool::instance() {
    static VAPIPool pool;
    return pool;
}

VAPIPool::VAPIPool() : m_logger(applicationLogger()) {}

bool VAPIPool::initialize() {
    std::u16string folder = util::toUtf16(core::Paths::instance().exeDir());
    folder.resize(std::max<size_t>(folder.size() + 2, 512),
                  u'\0');  // the library may add a separator
    const int32_t c = Vontrix_Init_DLL(folder.data());
    if (c == VONTRIX_RESULT_OK) {
        m_reaper = std::make_unique<WorkerReaper>();
        return true;
    }
    SARNEL_LOG(m_logger, error, kLogSource,
               std::string("Vontrix_Init_DLL () - ERROR: ") + resultCodeName(c));
    return false;
}

void VAPIPool::stop() {
    m_stopping = true;
    closeAll();
    m_reaper.reset();
}

size_t VAPIPool::size() {
    std::shared_lock lock(m_lock);
    return m_instances.size();
}

ResponsePtr VAPIPool::process(const Request& request) {
    // After shut-down began no project may be opened that nobody would close.
    if (m_stopping) throw VAPIException(1, "Service is shutting down");
    const std::string key = makeInstanceKey(request);
    for (int round = 0; round < kLookupRounds; ++round) {
        const std::shared_ptr<VAPIInstance> instance = findOrCreate(request, key);
        if (!instance) return processOutsidePool(request, key);
        struct Lease {
            VAPIInstance& held;
            ~Lease() { held.release(); }
        } lease{*instance};
        // A Stop must not wait behind a Start whose probe never ends: it ends the probe.
        if (request.action() == Request::Stop) instance->endProbe();
        ResponsePtr reply = instance->process(request);
        if (!reply) continue;  // dropped from the pool meanwhile
        if (instance->dumpPoolInfo()) {
            instance->setDumpPoolInfo(false);
            std::shared_lock lock(m_lock);
            logInformation();
        }
        return reply;
    }
    throw VAPIException(1, "internal error");
}

// Every instance is in use or runs an analysis. A new analysis would need a room that only
// stopping an accepted one could make: refused. Anything else opens the project for this
// request alone and closes it again.
ResponsePtr VAPIPool::processOutsidePool(const Request& request, const std::string& key) {
    if (request.action() == Request::Start) {
        SARNEL_LOG(m_logger, warning, kLogSource,
                   "Start of " + key + " refused: every project instance is in use");
        throw VAPIException(VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED,
                            "The service runs as many analyses as it can hold (" +
                                std::to_string(kMaxInstances) + "); retry later");
    }
    SARNEL_LOG(m_logger, information, kLogSource,
               "Pool full: " + key + " is answered outside the pool");
    VAPIInstance instance(request, key);
    try {
        ResponsePtr reply = instance.process(request);
        instance.close();
        return reply;
    } catch (...) {
        try {
            instance.close();
        } catch (...) {
            SARNEL_LOG(m_logger, error, kLogSource, "Error stopping VAPI.");
        }
        throw;
    }
}

std::shared_ptr<VAPIInstance> VAPIPool::findOrCreate(const Request& request,
                                                     const std::string& key) {
    {
        std::shared_lock lock(m_lock);
        auto it = m_instances.find(key);
        if (it != m_instances.end() && it->second.instance) {
            it->second.instance->acquire();
            return it->second.instance;
        }
    }
    std::unique_lock lock(m_lock);
    auto it = m_instances.find(key);
    if (it != m_instances.end() && it->second.instance) {
        it->second.instance->acquire();
        return it->second.instance;
    }
    SARNEL_LOG(m_logger, information, kLogSource,
               "Creating a VAPI instance for " + key + " in file " + request.id());
    if (!makeRoom()) return nullptr;
    auto instance = std::make_shared<VAPIInstance>(request, key);
    instance->acquire();
    if (!m_instances.emplace(key, VAPIPoolEntry{instance, 0}).second)
        SARNEL_LOG(m_logger, warning, kLogSource, "Failed to insert new VAPI instance.");
    return instance;
}

namespace {

// True while a worker of the project lives (running or paused), whatever the instance's state
// says: an instance that opened a running project is not idle either.
bool analysisRuns(const std::string& key) {
    VontrixProjectInfo status{};
    return Vontrix_GetStatus(key.c_str(), &status) == VONTRIX_RESULT_OK &&
           status.is_running != STATUS_NOT_RUNNING;
}

}  // namespace

// Victims are instances that no request holds and whose analysis does not run; among them the
// lowest state (CLOSED, PAUSED, OPEN), then the least recently used, then key order.
std::vector<VAPIPool::Map::iterator> VAPIPool::evictionOrder() {
    struct Candidate {
        std::tuple<int, int32_t, int64_t, size_t> rank;
        Map::iterator it;
    };
    std::vector<Candidate> candidates;
    size_t position = 0;
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it, ++position) {
        const auto& inst = it->second.instance;
        if (!inst) {
            candidates.push_back({{-1, 0, 0, position}, it});
            continue;
        }
        if (inst->inUse() || analysisRuns(it->first)) continue;
        candidates.push_back({{0, inst->getState(), inst->getLastUse(), position}, it});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    std::vector<Map::iterator> order;
    for (const auto& c : candidates) order.push_back(c.it);
    return order;
}

// Called with the write lock held.
bool VAPIPool::makeRoom() {
    while (m_instances.size() >= kMaxInstances) {
        const auto order = evictionOrder();
        if (order.empty()) {
            SARNEL_LOG(m_logger, warning, kLogSource,
                       "VAPI instances limit reached and every instance is in use");
            return false;
        }
        const auto victim = order.front();
        const std::string key = victim->first;
        VAPIPoolEntry& entry = victim->second;
        SARNEL_LOG(m_logger, information, kLogSource,
                   "VAPI instances limit reached. Closing " + key);
        if (!entry.instance) {
            SARNEL_LOG(m_logger, warning, kLogSource,
                       "VAPI instance not initialized, this should never happen.");
            m_instances.erase(victim);
            continue;
        }
        if (++entry.closeAttempts > kMaxCloseAttempts) {
            SARNEL_LOG(m_logger, warning, kLogSource,
                       "Deleting VAPI [" + key + "] instance after [" +
                           std::to_string(kMaxCloseAttempts) + "] retries.");
            entry.instance->retire();
            m_instances.erase(victim);
            continue;
        }
        try {
            entry.instance->close();
            m_instances.erase(victim);
        } catch (...) {
            SARNEL_LOG(m_logger, error, kLogSource, "Error stopping VAPI.");
            entry.instance->touch();
        }
    }
    return true;
}

// The pool's lock is held only to take the instances out: closing one waits for the request
// running on it, and every other project's request must not wait behind that.
ResponsePtr VAPIPool::remove(const Request& request) {
    const std::string& id = request.id();
    std::vector<std::pair<std::string, std::shared_ptr<VAPIInstance>>> dropped;
    {
        std::unique_lock lock(m_lock);
        SARNEL_LOG(m_logger, information, kLogSource, "Deleting [" + id + "].");
        // Nothing outside a project's own folder may be named by the id.
        if (id.empty() || !Request::isValidProjectId(id))
            throw VAPIException(6, "Invalid project id");
        for (auto it = m_instances.begin(); it != m_instances.end();) {
            if (!it->second.instance || it->second.instance->getId() != id) {
                ++it;
                continue;
            }
            dropped.emplace_back(it->first, it->second.instance);
            it = m_instances.erase(it);
        }
    }
    for (const auto& [key, instance] : dropped) {
        SARNEL_LOG(m_logger, information, kLogSource, "Deleting from memory [" + key + "].");
        instance->endProbe();
        try {
            instance->close();
        } catch (...) {
            SARNEL_LOG(m_logger, debug, kLogSource,
                       "Exception stopping on delete for [" + key + "].");
        }
        instance->retire();
    }
    SARNEL_LOG(m_logger, information, kLogSource, "Removing folder for [" + id + "].");
    VAPIInstance folderOwner(request, id);
    return folderOwner.removeFolder(request);
}

void VAPIPool::closeAll() {
    Map taken;
    {
        std::unique_lock lock(m_lock);
        SARNEL_LOG(m_logger, information, kLogSource, "Exiting... closing all open VAPIs");
        taken.swap(m_instances);
    }
    // Probes first, all at once: each close below then waits for a request that is ending.
    for (auto& [key, entry] : taken)
        if (entry.instance) entry.instance->endProbe();
    for (auto& [key, entry] : taken) {
        if (!entry.instance) continue;
        try {
            entry.instance->close();
        } catch (...) {
            SARNEL_LOG(m_logger, debug, kLogSource,
                       "Exception stopping on termination for [" + key + "].");
        }
        entry.instance->retire();
    }
}

void VAPIPool::logInformation() {
    if (!m_logger.information()) return;
    for (const auto& [key, entry] : m_instances) {
        m_logger.information("Information for project [" + key + "]", kLogSource, __LINE__);
        if (entry.instance)
            m_logger.information(entry.instance->information(), kLogSource, __LINE__);
    }
}

ResponsePtr dispatchToPool(Request& request) { return VAPIPool::instance().process(request); }

ResponsePtr dispatchDelete(Request& request) { return VAPIPool::instance().remove(request); }

}  // namespace sarnel::projects
