// Recursive mutual exclusion between threads. A copy is a new, free section.
#pragma once

#include <mutex>

class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) {}
    CriticalSection& operator=(const CriticalSection&) { return *this; }

    void enter();
    void leave();

    // lock / unlock, so that std::lock_guard and std::unique_lock can hold it
    void lock() { enter(); }
    void unlock() { leave(); }

  private:
    std::recursive_mutex m_mutex;
};
