/*
 * Implements events that processes can share, built from a mutex, a condition variable and a flag.
 * Setting raises the flag and wakes waiters; a manual-reset event stays set until it is reset,
 * while an automatic one is cleared by the waiter that gets it. The mutex is robust, so a process
 * that dies holding it does not block the others for good.
 */
#include "platform/SharedEvent.h"

#include <cerrno>

#include "platform/SharedMutex.h"

namespace vontrix::platform {
namespace {

bool lockEvent(SharedEvent* e) {
    const int rc = pthread_mutex_lock(&e->mutex);
    if (rc == EOWNERDEAD) {
        // EOWNERDEAD still grants the lock, but unless the mutex is marked consistent before it is
        // unlocked, it becomes unusable for everyone.
        pthread_mutex_consistent(&e->mutex);
        return true;
    }
    return rc == 0;
}

}  // namespace

bool initSharedEvent(SharedEvent* e, bool manualReset, bool initiallySet) {
    pthread_mutexattr_t mattr;
    pthread_condattr_t cattr;
    if (pthread_mutexattr_init(&mattr) != 0) return false;
    if (pthread_condattr_init(&cattr) != 0) {
        pthread_mutexattr_destroy(&mattr);
        return false;
    }
    const bool ok = pthread_mutexattr_setpshared(&mattr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&mattr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_condattr_setpshared(&cattr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutex_init(&e->mutex, &mattr) == 0 &&
                    pthread_cond_init(&e->cond, &cattr) == 0;
    pthread_condattr_destroy(&cattr);
    pthread_mutexattr_destroy(&mattr);
    e->signalled = initiallySet ? 1 : 0;
    e->manual_reset = manualReset ? 1 : 0;
    return ok;
}

void setEvent(SharedEvent* e) {
    if (!lockEvent(e)) return;
    e->signalled = 1;
    if (e->manual_reset != 0) {
        pthread_cond_broadcast(&e->cond);
    } else {
        // One waiter is enough, since the first to see the flag clears it. With nobody waiting the
        // flag stays up, and two sets before a wait count as one.
        pthread_cond_signal(&e->cond);
    }
    pthread_mutex_unlock(&e->mutex);
}

void resetEvent(SharedEvent* e) {
    if (!lockEvent(e)) return;
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
}

bool waitEvent(SharedEvent* e, int64_t waitMs) {
    if (!lockEvent(e)) return false;
    const timespec deadline = deadlineAfterMs(waitMs > 0 ? waitMs : 0);
    // Loops because a wait can wake with the flag still 0, spuriously or after another waiter took
    // it. A waitMs of 0 only polls; a negative one waits without limit.
    while (e->signalled == 0 && waitMs != 0) {
        const int rc = waitMs < 0 ? pthread_cond_wait(&e->cond, &e->mutex)
                                  : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
        // The wait locks the mutex again before it returns, so it can meet a dead owner just as
        // lockEvent does.
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&e->mutex);
        } else if (rc == ETIMEDOUT) {
            break;
        } else if (rc != 0 && rc != EINTR) {
            break;
        }
    }
    // The flag decides, not the timeout: an event set right at the deadline still counts.
    const bool got = e->signalled != 0;
    if (got && e->manual_reset == 0) e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

}  // namespace vontrix::platform
