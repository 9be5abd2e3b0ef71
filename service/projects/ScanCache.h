// One device scan at a time, its answer reused for a few seconds. A scan runs the worker
// program once in a slot of the shared table; without this every client request would start
// one more worker, and a burst of requests would take every slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace sarnel::projects {

template <class List>
class ScanCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLife{5};

    // Copies the latest answer into list and returns its result code; scans when the answer
    // is older than kLife. Callers that arrive during a scan wait for it and take its answer.
    template <class Scan>
    std::int32_t get(List& list, Scan scan) {
        std::lock_guard lock(m_mutex);
        if (!m_valid || Clock::now() - m_taken > kLife) {
            m_list = List{};
            m_code = scan(&m_list);
            m_taken = Clock::now();
            m_valid = true;
        }
        list = m_list;
        return m_code;
    }

  private:
    std::mutex m_mutex;
    List m_list{};
    std::int32_t m_code = 0;
    Clock::time_point m_taken;
    bool m_valid = false;
};

}  // namespace sarnel::projects
