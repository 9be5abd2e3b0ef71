/*
 * Serves wall-clock milliseconds, or a pinned value kept in two atomics: the value itself and a
 * flag that says whether to use it.
 */
#include "Clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> g_pinned{false};
std::atomic<double> g_pinnedMs{0.0};
}  // namespace

double msecsNow() {
    if (g_pinned.load(std::memory_order_acquire)) return g_pinnedMs.load(std::memory_order_relaxed);
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void pinMsecsNow(double ms) {
    // The value goes in before the flag: a reader whose acquire load sees the flag set by the
    // release store also sees this value, not the initial 0.
    g_pinnedMs.store(ms, std::memory_order_relaxed);
    g_pinned.store(true, std::memory_order_release);
}

void unpinMsecsNow() { g_pinned.store(false, std::memory_order_release); }
