/*
 * Combines an AVX2 test, made once per process, with an atomic switch that is read afresh on every
 * query.
 */
#include "WideLoops.h"

#include <atomic>

namespace {

std::atomic<bool> g_forcePlain{false};

bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace

bool VqaWideLoops() { return hasAvx2() && !g_forcePlain.load(std::memory_order_relaxed); }

void VqaForcePlainLoops(bool plain) { g_forcePlain.store(plain, std::memory_order_relaxed); }
