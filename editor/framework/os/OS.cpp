/*
 * Provides the process-wide allocator, reference counter and event factory through a single object
 * that OS() creates on first use. Memory comes from malloc, and the class-level new and delete of
 * events and OSAllocated objects lead there too. An event is a flag under a mutex, with a
 * condition variable to wake its waiters.
 */
#include "OS.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

class HeapAllocator : public iAllocator {
  public:
    // malloc(0) may return null, which callers would take for lack of memory, so 1 byte is
    // requested instead.
    void* allocate(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
    void free(void* block) override { std::free(block); }
};

class AtomicRefCounter : public iRefCounter {
  public:
    void increment(std::atomic<int32_t>& count) override {
        // Relaxed is enough, as the caller already holds a reference.
        count.fetch_add(1, std::memory_order_relaxed);
    }
    int32_t decrement(std::atomic<int32_t>& count) override {
        // fetch_sub returns the old value, so the last release gets 1 - 1 = 0. acq_rel makes other
        // threads' earlier writes visible before the object is destroyed.
        return count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
};

// Mutex, condition variable and flag: the same set / reset meaning as a Windows event.
class ConditionEvent : public iEvent {
  public:
    ConditionEvent(bool manualReset, bool signalled)
        : m_manualReset(manualReset), m_signalled(signalled) {}

    int wait(uint32_t ms) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_signalled; }))
            return eTimedOut;
        // Cleared under the lock, so one set lets one waiter of an auto-reset event through;
        // others woken by notify_all see false and wait on.
        if (!m_manualReset) m_signalled = false;
        return eSignalled;
    }
    void set() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = true;
        }
        m_changed.notify_all();
    }
    void reset() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const bool m_manualReset;  // stays set until reset
    bool m_signalled;          // guarded by m_mutex
};

class EventFactory : public iEventFactory {
  public:
    iEvent* createEvent(bool manualReset, bool initiallySignalled, const char*) override {
        return new ConditionEvent(manualReset, initiallySignalled);
    }
};

class ProcessService : public iOS {
  public:
    iAllocator* allocator() override { return &m_allocator; }
    iRefCounter* refCounter() override { return &m_refCounter; }
    iEventFactory* eventFactory() override { return &m_events; }

  private:
    HeapAllocator m_allocator;
    AtomicRefCounter m_refCounter;
    EventFactory m_events;
};

void* allocateOrThrow(size_t bytes) {
    void* block = OS()->allocator()->allocate(bytes);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

// ProcessService is built with the global new; going through allocateOrThrow would call OS() again
// while the static is being initialised.
iOS* OS() {
    // never destroyed: objects that outlive static destruction still free through it
    static ProcessService* service = new ProcessService;
    return service;
}

void* iEvent::operator new(size_t bytes) { return allocateOrThrow(bytes); }
void iEvent::operator delete(void* block) { OS()->allocator()->free(block); }
void* OSAllocated::operator new(size_t bytes) { return allocateOrThrow(bytes); }
void OSAllocated::operator delete(void* block) { OS()->allocator()->free(block); }
