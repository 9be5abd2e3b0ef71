// A process-shared, robust, recursive mutex placed inside shared memory, taken with a bounded
// wait. A lock left held by a process that died is taken over by the next waiter.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace vontrix::platform {

struct SharedMutex {
    pthread_mutex_t mutex;
};

enum class LockResult {
    Acquired,
    TimedOut,
    Failed,
};

// Initialises the mutex in place. Only for memory no process uses yet.
bool initSharedMutex(SharedMutex* m);

// Takes the mutex: waitMs 0 tries once, a negative wait has no limit.
LockResult lockSharedMutex(SharedMutex* m, int64_t waitMs);

// Releases one level of a mutex this thread holds.
void unlockSharedMutex(SharedMutex* m);

// Absolute CLOCK_REALTIME time waitMs from now, for the timed pthread calls.
timespec deadlineAfterMs(int64_t waitMs);

}  // namespace vontrix::platform
