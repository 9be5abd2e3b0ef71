// Recursive mutual exclusion between threads. A copy is a new, free section.
#pragma once

#include <pthread.h>

class CriticalSection {
  public:
    CriticalSection();
    CriticalSection(const CriticalSection&) : CriticalSection() {}
    CriticalSection& operator=(const CriticalSection&) { return *this; }
    ~CriticalSection();

    void enter();
    void leave();

    // lock / unlock, so that std::lock_guard and std::unique_lock can hold it
    void lock() { enter(); }
    void unlock() { leave(); }

  private:
    // destroyed explicitly, so that a section at a reused address is a new one to checkers
    pthread_mutex_t m_mutex;
};
