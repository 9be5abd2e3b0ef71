// Bounded reading of an MXF file: keys, BER lengths and values, never past the file's end.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mxf {

using Bytes = std::vector<std::uint8_t>;

// A 16-byte SMPTE universal label (also used for instance UIDs).
struct UL {
    std::array<std::uint8_t, 16> b{};
    bool operator==(const UL& o) const { return b == o.b; }
    bool operator<(const UL& o) const { return b < o.b; }
    // urn:smpte:ul:xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx, lower case
    std::string urn() const;
    // Compares the first n bytes, ignoring byte 7 (the registry version) as SMPTE allows.
    bool matches(const UL& o, size_t n = 16) const;
    static UL from(const std::uint8_t* p);
    static UL of(std::initializer_list<int> bytes);
};

// Big-endian reading of a value held in memory; reads past the end throw ShortValue.
struct ShortValue {};
class Cursor {
  public:
    Cursor(const std::uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    explicit Cursor(const Bytes& b) : m_p(b.data()), m_n(b.size()) {}
    std::uint64_t u(int width);
    std::int64_t s64() { return static_cast<std::int64_t>(u(8)); }
    UL ul();
    void skip(size_t n);
    size_t left() const { return m_n - m_pos; }
    const std::uint8_t* here() const { return m_p + m_pos; }

  private:
    const std::uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// One key-length-value header: where it starts, where the value starts, and how long it is.
struct Klv {
    UL key;
    std::uint64_t offset = 0;       // of the key
    std::uint64_t valueOffset = 0;  // of the value
    std::uint64_t length = 0;       // of the value
    std::uint64_t end() const { return valueOffset + length; }
};

class FileReader {
  public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    std::uint64_t size() const { return m_size; }
    // Reads exactly n bytes at offset; false when the file holds fewer.
    bool read(std::uint64_t offset, void* out, size_t n);
    // Reads a KLV header at offset; false when the key or length is cut or malformed.
    bool klvAt(std::uint64_t offset, Klv& klv);
    // Reads a value no larger than limit; false when cut or larger.
    bool value(const Klv& klv, Bytes& out, std::uint64_t limit = 64u << 20);

  private:
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
};

}  // namespace mxf
