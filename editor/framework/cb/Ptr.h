// Cb::Ptr: reference-counted owning pointer. The count lives in a block of the process
// allocator; the last release destroys the object through DtorTraits.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "OS.h"

namespace Cb {

struct DtorTraits {
    template <class T>
    static void destroy(T* object) {
        static_assert(sizeof(T) > 0, "the object's type must be complete where it is destroyed");
        delete object;
    }
};

struct InternalRefCountTraits {
    using Count = std::atomic<int32_t>;
    // a count of 1, or nullptr when no memory is left
    static Count* create() {
        void* block = OS()->allocator()->allocate(sizeof(Count));
        return block ? new (block) Count(1) : nullptr;
    }
    static void increment(Count* count) { OS()->refCounter()->increment(*count); }
    // true when that was the last reference (the count block is then freed)
    static bool decrement(Count* count) {
        if (OS()->refCounter()->decrement(*count) != 0) return false;
        count->~Count();
        OS()->allocator()->free(count);
        return true;
    }
};

// m_object and m_count are both set or both null; a null object gets no count. Give a raw pointer
// to one Ptr only, since a second would start its own count and destroy the object twice.
template <class T, class Dtor = DtorTraits, class RefCount = InternalRefCountTraits>
class Ptr {
  public:
    Ptr() = default;
    explicit Ptr(T* object) : m_object(object) {
        if (!object) return;
        m_count = RefCount::create();
        // Without a count nothing could tell when to destroy the object, so it goes now and the
        // Ptr is left empty.
        if (!m_count) {
            Dtor::destroy(object);
            m_object = nullptr;
        }
    }
    Ptr(const Ptr& other) : m_object(other.m_object), m_count(other.m_count) { retain(); }
    // Converts to a base or const pointer and shares the count. The last Ptr destroys through its
    // own T, so a base needs a virtual destructor.
    template <class U>
    Ptr(const Ptr<U, Dtor, RefCount>& other) : m_object(other.m_object), m_count(other.m_count) {
        retain();
    }
    Ptr(Ptr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)),
          m_count(std::exchange(other.m_count, nullptr)) {}
    // The parameter is already a copy or a moved value. After the swap it holds the old object and
    // releases it on return, so self-assignment works too.
    Ptr& operator=(Ptr other) noexcept {
        std::swap(m_object, other.m_object);
        std::swap(m_count, other.m_count);
        return *this;
    }
    ~Ptr() { reset(); }

    void reset() {
        // Both members are cleared before the object is destroyed, so a destructor that reaches
        // this Ptr again finds it empty.
        T* object = std::exchange(m_object, nullptr);
        auto* count = std::exchange(m_count, nullptr);
        if (count && RefCount::decrement(count)) Dtor::destroy(object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    int32_t useCount() const { return m_count ? m_count->load(std::memory_order_relaxed) : 0; }

  private:
    template <class, class, class>
    friend class Ptr;
    void retain() {
        if (m_count) RefCount::increment(m_count);
    }

    T* m_object = nullptr;
    typename RefCount::Count* m_count = nullptr;
};

}  // namespace Cb
