// Liveness waits for the processes the periphery tests start (each with a vt::ChildProcess
// owner that ends its whole group).
#pragma once

#include <sys/types.h>

namespace pt {

// True while the process exists and is no zombie.
bool alive(pid_t pid);
// Waits up to the limit (ms) for alive(pid) to become the wanted value.
bool waitAlive(pid_t pid, bool wanted, int limitMs);

}  // namespace pt
