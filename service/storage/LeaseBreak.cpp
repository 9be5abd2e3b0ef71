#include "storage/LeaseBreak.h"

#include <atomic>
#include <csignal>
#include <mutex>

namespace sarnel::storage {

namespace {

std::atomic<std::uint64_t> g_breaks{0};

void countBreak(int, siginfo_t*, void*) { g_breaks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

int leaseBreakSignal() {
    static const int number = SIGRTMIN + 4;
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = countBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
        // When the queue of real-time signals is full the kernel falls back to SIGIO.
        sigaction(SIGIO, &action, nullptr);
    });
    return number;
}

std::uint64_t leaseBreaks() { return g_breaks.load(std::memory_order_relaxed); }

}  // namespace sarnel::storage
