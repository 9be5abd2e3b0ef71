/*
 * Keeps text in one block: a reference-counted header, then the characters and a terminating zero.
 * Copies raise the count and share the block, and the last release frees it. Writing goes through
 * resize, which first moves the string to a block of its own, so other holders keep their text.
 */
#include "LightweightString.h"

#include <cstring>

#include "OS.h"

template <class C>
typename LightweightString<C>::Buffer* LightweightString<C>::allocate(size_t length) {
    // The extra element holds the terminating zero: 5 characters of 4 bytes take the header plus
    // 24 bytes.
    void* block = OS()->allocator()->allocate(sizeof(Buffer) + (length + 1) * sizeof(C));
    if (!block) return nullptr;
    Buffer* buffer = new (block) Buffer;
    buffer->refs.store(1, std::memory_order_relaxed);
    buffer->length = length;
    buffer->text()[length] = C();
    return buffer;
}

template <class C>
void LightweightString<C>::release() {
    if (m_buffer && OS()->refCounter()->decrement(m_buffer->refs) == 0) {
        m_buffer->~Buffer();
        OS()->allocator()->free(m_buffer);
    }
    m_buffer = nullptr;
}

template <class C>
LightweightString<C>::LightweightString(const C* text)
    : LightweightString(text ? std::basic_string_view<C>(text) : std::basic_string_view<C>()) {}

template <class C>
LightweightString<C>::LightweightString(const C* text, size_t length)
    : LightweightString(std::basic_string_view<C>(text, length)) {}

template <class C>
LightweightString<C>::LightweightString(std::basic_string_view<C> text) {
    // Empty text gets no buffer, so size is 0 and c_str falls back to a literal.
    if (text.empty()) return;
    m_buffer = allocate(text.size());
    if (m_buffer) std::memcpy(m_buffer->text(), text.data(), text.size() * sizeof(C));
}

template <class C>
LightweightString<C>::LightweightString(const LightweightString& other) : m_buffer(other.m_buffer) {
    if (m_buffer) OS()->refCounter()->increment(m_buffer->refs);
}

template <class C>
LightweightString<C>::LightweightString(LightweightString&& other) noexcept
    : m_buffer(other.m_buffer) {
    other.m_buffer = nullptr;
}

template <class C>
LightweightString<C>& LightweightString<C>::operator=(const LightweightString& other) {
    // The count goes up before release, so assigning a string to itself cannot free the buffer it
    // is about to keep.
    if (other.m_buffer) OS()->refCounter()->increment(other.m_buffer->refs);
    release();
    m_buffer = other.m_buffer;
    return *this;
}

template <class C>
LightweightString<C>& LightweightString<C>::operator=(LightweightString&& other) noexcept {
    if (this != &other) {
        release();
        m_buffer = other.m_buffer;
        other.m_buffer = nullptr;
    }
    return *this;
}

template <class C>
LightweightString<C>::~LightweightString() {
    release();
}

template <class C>
const C* LightweightString<C>::c_str() const {
    if (m_buffer) return m_buffer->text();
    if constexpr (sizeof(C) == 1)
        return "";
    else
        return L"";
}

template <class C>
C* LightweightString<C>::resize(size_t length) {
    Buffer* fresh = allocate(length);
    if (!fresh) return nullptr;
    std::memset(fresh->text(), 0, length * sizeof(C));
    // Copied before release, as c_str points into the old buffer. Growing from 3 to 5 keeps 3
    // characters and two zeros; shrinking from 5 to 3 keeps the first 3.
    std::memcpy(fresh->text(), c_str(), std::min(length, size()) * sizeof(C));
    release();
    m_buffer = fresh;
    return fresh->text();
}

template <class C>
LightweightString<C> LightweightString<C>::operator+(const LightweightString& tail) const {
    LightweightString joined(*this);
    size_t head = size();
    C* text = joined.resize(head + tail.size());
    // tail may be this same string: joined has its own buffer by now, so the source is unchanged.
    if (text) std::memcpy(text + head, tail.c_str(), tail.size() * sizeof(C));
    return joined;
}

// The member templates are defined in this file, so other files can link only against these two
// instantiations.
template class LightweightString<char>;
template class LightweightString<wchar_t>;
