// The attach rule of a set of shared objects that must look new once no process uses them:
// every attached process holds the presence lock file shared (flock); a process that gets it
// exclusive is alone and initialises the objects before use. A gate lock file, held exclusive
// while a process decides and prepares, keeps two processes starting at once from both
// initialising, or from reading objects that are still being initialised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vontrix::platform {

class AttachLock {
  public:
    AttachLock() = default;
    ~AttachLock();
    AttachLock(const AttachLock&) = delete;
    AttachLock& operator=(const AttachLock&) = delete;

    // Runs prepare(alone) under the gate, then stays attached (presence held shared) until
    // detach(). Lock files are shared-memory objects of the given names, mode 0600; files of
    // another user or open to others are refused. The gate is waited for at most gateWaitMs.
    // False when a lock file cannot be opened or locked in time (error() says why); prepare
    // has not run then.
    bool attach(const std::string& gateName, const std::string& presenceName,
                const std::function<void(bool alone)>& prepare, int64_t gateWaitMs = 5000);

    // Releases the presence lock. When this process was the last one attached, cleanup() runs
    // under the gate first (e.g. to remove the shared objects, which a lone process would
    // only start afresh anyway).
    void detach(const std::function<void()>& cleanup = {});

    bool attached() const { return m_presence >= 0; }
    bool refused() const { return m_refused; }  // a lock file belonged to someone else
    const std::string& error() const { return m_error; }

  private:
    int openLockFile(const std::string& name);

    int m_presence = -1;
    std::string m_gateName;
    bool m_refused = false;
    std::string m_error;
};

}  // namespace vontrix::platform
