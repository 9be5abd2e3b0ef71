/*
 * Hands out serials from 1 upwards, keeping 0 for null.
 */
#include "IdStamp.h"

#include <atomic>

IdStamp IdStamp::create() {
    static std::atomic<uint64_t> next{1};
    IdStamp stamp;
    stamp.m_serial = next.fetch_add(1, std::memory_order_relaxed);
    return stamp;
}
