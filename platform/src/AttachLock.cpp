#include "platform/AttachLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vontrix::platform {
namespace {

int openLockFile(const std::string& name) { return shm_open(name.c_str(), O_RDWR | O_CREAT, 0600); }

int lockRetrying(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

AttachLock::~AttachLock() { detach(); }

bool AttachLock::attach(const std::string& gateName, const std::string& presenceName,
                        const std::function<void(bool alone)>& prepare) {
    detach();
    const int gate = openLockFile(gateName);
    if (gate < 0) return false;
    if (lockRetrying(gate, LOCK_EX) != 0) {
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
        ok = lockRetrying(presence, LOCK_SH) == 0;  // converts the exclusive lock when alone
        if (ok) {
            m_presence = presence;
            m_gateName = gateName;
        } else {
            close(presence);
        }
    }
    flock(gate, LOCK_UN);
    close(gate);
    return ok;
}

void AttachLock::detach(const std::function<void()>& cleanup) {
    if (m_presence < 0) return;
    const int gate = cleanup ? openLockFile(m_gateName) : -1;
    // A busy gate means another process is attaching, so this one is not the last; never wait
    // for it on the way out.
    if (gate >= 0 && flock(gate, LOCK_EX | LOCK_NB) == 0) {
        // Under the gate nobody attaches meanwhile: exclusive means we are the last one.
        if (flock(m_presence, LOCK_EX | LOCK_NB) == 0) cleanup();
        flock(gate, LOCK_UN);
    }
    if (gate >= 0) close(gate);
    flock(m_presence, LOCK_UN);
    close(m_presence);
    m_presence = -1;
}

}  // namespace vontrix::platform
