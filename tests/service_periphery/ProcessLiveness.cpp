#include "ProcessLiveness.h"

#include <chrono>
#include <thread>

#include "ChildProcess.h"

namespace pt {

bool alive(pid_t pid) { return vt::processRuns(pid); }

bool waitAlive(pid_t pid, bool wanted, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (alive(pid) != wanted) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace pt
