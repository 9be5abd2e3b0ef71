/*
 * Provides a mutex that lives in memory shared between processes and survives the death of its
 * holder. One process initialises it in place before others lock it; locking then maps the pthread
 * result to acquired, timed out or failed. The wait argument selects the mode: zero tries once, a
 * negative value waits without limit, a positive one is a limit in milliseconds.
 */
#include "platform/SharedMutex.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace vontrix::platform {

bool initSharedMutex(SharedMutex* m) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    // Robust makes the next locker see EOWNERDEAD instead of hanging when a holder dies. Recursive
    // lets the owning thread lock again, with one unlock due for each lock.
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&m->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Builds an absolute time on CLOCK_REALTIME, the clock pthread_mutex_timedlock measures against.
timespec deadlineAfterMs(int64_t waitMs) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += static_cast<time_t>(waitMs / 1000);
    ts.tv_nsec += static_cast<long>((waitMs % 1000) * 1000000);
    // One carry is enough, as both parts are below a second: 1500 ms added to .7 s gives 1 s more
    // and 1200000000 ns, which becomes 2 s more and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

LockResult lockSharedMutex(SharedMutex* m, int64_t waitMs) {
    int rc;
    if (waitMs == 0) {
        rc = pthread_mutex_trylock(&m->mutex);
    } else if (waitMs < 0) {
        rc = pthread_mutex_lock(&m->mutex);
    } else {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not count a timed lock that returns EOWNERDEAD as taken; the
        // instrumented build polls with trylock, which it does count.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while ((rc = pthread_mutex_trylock(&m->mutex)) == EBUSY &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
#else
        const timespec deadline = deadlineAfterMs(waitMs);
        do {
            rc = pthread_mutex_timedlock(&m->mutex, &deadline);
        } while (rc == EINTR);
#endif
    }
    if (rc == EOWNERDEAD) {
        // The holder died; what it guarded is as it left it, and the lock is ours now.
        pthread_mutex_consistent(&m->mutex);
        return LockResult::Acquired;
    }
    if (rc == 0) return LockResult::Acquired;
    // trylock reports a held mutex as EBUSY and the timed lock as ETIMEDOUT; both mean that the
    // wait ran out.
    if (rc == EBUSY || rc == ETIMEDOUT) return LockResult::TimedOut;
    return LockResult::Failed;
}

void unlockSharedMutex(SharedMutex* m) { pthread_mutex_unlock(&m->mutex); }

}  // namespace vontrix::platform
