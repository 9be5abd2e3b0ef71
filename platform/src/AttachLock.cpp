#include "platform/AttachLock.h"

#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "platform/PrivateObject.h"

namespace vontrix::platform {
namespace {

// Takes the lock within waitMs; a lock someone holds for ever must not hang this process.
bool lockWithin(int fd, int operation, int64_t waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (lockRetrying(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

AttachLock::~AttachLock() { detach(); }

int AttachLock::openLockFile(const std::string& name) {
    bool created = false;
    bool refused = false;
    const int fd = openPrivateObject(name, true, &created, &refused, &m_error);
    if (refused) m_refused = true;
    return fd;
}

bool AttachLock::attach(const std::string& gateName, const std::string& presenceName,
                        const std::function<void(bool alone)>& prepare, int64_t gateWaitMs) {
    detach();
    m_error.clear();
    m_refused = false;
    const int gate = openLockFile(gateName);
    if (gate < 0) return false;
    if (!lockWithin(gate, LOCK_EX, gateWaitMs)) {
        m_error = "the attach gate " + gateName + " stayed locked for " +
                  std::to_string(gateWaitMs) + " ms";
        close(gate);
        return false;
    }
    const int presence = openLockFile(presenceName);
    bool ok = presence >= 0;
    if (ok) {
        // Under the gate nobody else holds the presence lock exclusive, so a shared lock is
        // granted at once; an exclusive one only when no other process is attached.
        const bool alone = flock(presence, LOCK_EX | LOCK_NB) == 0;
        prepare(alone);
        ok = lockWithin(presence, LOCK_SH, gateWaitMs);  // converts the exclusive lock when alone
        if (ok) {
            m_presence = presence;
            m_gateName = gateName;
        } else {
            m_error = "the presence lock " + presenceName + " cannot be taken";
            close(presence);
        }
    }
    flock(gate, LOCK_UN);
    close(gate);
    return ok;
}

void AttachLock::detach(const std::function<void()>& cleanup) {
    if (m_presence < 0) return;
    bool created = false;
    bool refused = false;
    std::string why;
    const int gate = cleanup ? openPrivateObject(m_gateName, false, &created, &refused, &why) : -1;
    // A busy gate means another process is attaching, so this one is not the last; never wait
    // for it on the way out.
    const bool gated = gate >= 0 && flock(gate, LOCK_EX | LOCK_NB) == 0;
    // Under the gate nobody attaches meanwhile: exclusive means we are the last one.
    if (gated && flock(m_presence, LOCK_EX | LOCK_NB) == 0) cleanup();
    // Presence goes before the gate: a process that attaches next must find us gone, or it
    // would take the objects we just removed for a table in use and skip initialising them.
    flock(m_presence, LOCK_UN);
    close(m_presence);
    m_presence = -1;
    if (gated) flock(gate, LOCK_UN);
    if (gate >= 0) close(gate);
}

}  // namespace vontrix::platform
