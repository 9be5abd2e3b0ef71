// The lock of one project instance: exclusive and recursive for the requests that change the
// project (Stop and DeleteResults take it again while their request holds it), shared for
// progress polls that only read it, so that many clients polling one project do not queue.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <thread>

namespace sarnel::projects {

class InstanceLock {
  public:
    void lock() {
        if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++m_depth;
            return;
        }
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        m_depth = 1;
    }

    bool try_lock() {
        if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++m_depth;
            return true;
        }
        if (!m_mutex.try_lock()) return false;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }

    void unlock() {
        if (--m_depth > 0) return;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }

    // Never taken by a thread that holds the lock exclusively.
    void lock_shared() { m_mutex.lock_shared(); }
    void unlock_shared() { m_mutex.unlock_shared(); }

  private:
    std::shared_mutex m_mutex;
    // Only the owner writes its own id here: another thread never reads its own id by mistake.
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // written by the owner alone
};

}  // namespace sarnel::projects
