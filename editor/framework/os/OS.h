// The platform service of the editor framework: the process allocator, reference counts and
// events. Every allocation of the editor libraries goes through OS()->allocator().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

class iAllocator {
  public:
    virtual ~iAllocator() = default;
    // nullptr when the bytes cannot be had
    virtual void* allocate(size_t bytes) = 0;
    virtual void free(void* block) = 0;
};

class iRefCounter {
  public:
    virtual ~iRefCounter() = default;
    virtual void increment(std::atomic<int32_t>& count) = 0;
    // returns the count that remains
    virtual int32_t decrement(std::atomic<int32_t>& count) = 0;
};

class iEvent {
  public:
    virtual ~iEvent() = default;
    enum { eSignalled = 0, eTimedOut = 1 };
    // waits up to ms milliseconds; eTimedOut when the time ran out, eSignalled when set
    virtual int wait(uint32_t ms) = 0;
    virtual void set() = 0;
    virtual void reset() = 0;
    // class-level new/delete so that the event lives on the process allocator
    static void* operator new(size_t bytes);
    static void operator delete(void* block);
};

class iEventFactory {
  public:
    virtual ~iEventFactory() = default;
    // a new event, owned by the caller (delete it, or hand it to a Cb::Ptr); name is unused
    virtual iEvent* createEvent(bool manualReset, bool initiallySignalled, const char* name) = 0;
};

class iOS {
  public:
    virtual ~iOS() = default;
    virtual iAllocator* allocator() = 0;
    virtual iRefCounter* refCounter() = 0;
    virtual iEventFactory* eventFactory() = 0;
};

// The process service object.
iOS* OS();

// Base of every object the editor libraries create with new: storage from the process allocator.
struct OSAllocated {
    static void* operator new(size_t bytes);
    static void operator delete(void* block);
};

// Standard-container allocator on the process allocator.
template <class T>
struct StdAllocator {
    using value_type = T;
    StdAllocator() = default;
    template <class U>
    StdAllocator(const StdAllocator<U>&) {}
    T* allocate(size_t n) {
        void* block = OS()->allocator()->allocate(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { OS()->allocator()->free(block); }
    template <class U>
    bool operator==(const StdAllocator<U>&) const {
        return true;
    }
};
