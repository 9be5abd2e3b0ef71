// Reference-counted text of the editor framework: copies share one buffer; a string that was
// never given text has no buffer and reads as "". Texts compare by content.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <class C>
class LightweightString {
  public:
    LightweightString() = default;
    LightweightString(const C* text);
    LightweightString(const C* text, size_t length);
    LightweightString(std::basic_string_view<C> text);
    LightweightString(const LightweightString& other);
    LightweightString(LightweightString&& other) noexcept;
    LightweightString& operator=(const LightweightString& other);
    LightweightString& operator=(LightweightString&& other) noexcept;
    ~LightweightString();

    const C* c_str() const;
    size_t size() const { return m_buffer ? m_buffer->length : 0; }
    bool empty() const { return size() == 0; }
    bool hasBuffer() const { return m_buffer != nullptr; }
    std::basic_string_view<C> view() const { return {c_str(), size()}; }

    // Makes the text length characters long (kept prefix, zeros after it) in a buffer of its
    // own and returns it for writing in place.
    C* resize(size_t length);

    LightweightString operator+(const LightweightString& tail) const;
    bool operator==(const LightweightString& other) const { return view() == other.view(); }

  private:
    struct Buffer {
        std::atomic<int32_t> refs;  // strings sharing the buffer
        size_t length;              // characters, without the terminating zero
        C* text() { return reinterpret_cast<C*>(this + 1); }
    };
    static Buffer* allocate(size_t length);
    void release();

    Buffer* m_buffer = nullptr;
};

extern template class LightweightString<char>;
extern template class LightweightString<wchar_t>;

using NarrowString = LightweightString<char>;
using WideString = LightweightString<wchar_t>;
