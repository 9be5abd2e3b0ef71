// A process-shared event inside shared memory: a signalled flag with a mutex and a condition.
// An auto-reset event releases one wait and clears itself; a manual-reset event stays
// signalled until reset.
#pragma once

#include <cstdint>
#include <pthread.h>

namespace vontrix::platform {

struct SharedEvent {
    pthread_mutex_t mutex;  // robust, process-shared
    pthread_cond_t cond;    // process-shared
    uint32_t signalled;     // 1 while set
    uint32_t manual_reset;  // 1: stays set until reset
};

// Initialises the event in place. Only for memory no process uses yet.
bool initSharedEvent(SharedEvent* e, bool manualReset, bool initiallySet);

void setEvent(SharedEvent* e);
void resetEvent(SharedEvent* e);

// True when the event was set within waitMs (0 tests once, negative has no limit).
bool waitEvent(SharedEvent* e, int64_t waitMs);

}  // namespace vontrix::platform
