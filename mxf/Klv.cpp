/*
 * Supplies the byte-level layer: labels, a bounds-checked big-endian cursor over memory, and KLV
 * access to a file. A caller gets a header with klvAt, loads its value with value, and decodes
 * that with a Cursor. File failures come back as false, while short values in memory throw
 * ShortValue.
 */
#include "Klv.h"

#include <cstring>

namespace mxf {

std::string UL::urn() const {
    static const char* hex = "0123456789abcdef";
    std::string s = "urn:smpte:ul:";
    for (int i = 0; i < 16; ++i) {
        if (i && i % 4 == 0) s += '.';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

bool UL::matches(const UL& o, size_t n) const {
    for (size_t i = 0; i < n && i < 16; ++i)
        if (i != 7 && b[i] != o.b[i]) return false;
    return true;
}

// The caller must guarantee 16 readable bytes at p.
UL UL::from(const std::uint8_t* p) {
    UL u;
    std::memcpy(u.b.data(), p, 16);
    return u;
}

// Missing bytes stay zero and extra ones are ignored.
UL UL::of(std::initializer_list<int> bytes) {
    UL u;
    size_t i = 0;
    for (int v : bytes)
        if (i < 16) u.b[i++] = static_cast<std::uint8_t>(v);
    return u;
}

// Bytes 01 02 with width 2 give 258. Nothing is consumed when it throws. Widths above 8 would
// shift the leading bytes out.
std::uint64_t Cursor::u(int width) {
    if (left() < static_cast<size_t>(width)) throw ShortValue{};
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | m_p[m_pos++];
    return v;
}

UL Cursor::ul() {
    if (left() < 16) throw ShortValue{};
    UL u = UL::from(here());
    m_pos += 16;
    return u;
}

void Cursor::skip(size_t n) {
    if (left() < n) throw ShortValue{};
    m_pos += n;
}

FileReader::FileReader(const std::string& path) {
    m_file = std::fopen(path.c_str(), "rb");
    // The size stays 0, so klvAt fails at every offset.
    if (!m_file) return;
    if (fseeko(m_file, 0, SEEK_END) == 0) m_size = static_cast<std::uint64_t>(ftello(m_file));
}

FileReader::~FileReader() {
    if (m_file) std::fclose(m_file);
}

bool FileReader::read(std::uint64_t offset, void* out, size_t n) {
    // Compares with the room left instead of adding offset and n, which could wrap.
    if (!m_file || offset > m_size || n > m_size - offset) return false;
    if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, m_file) == n;
}

bool FileReader::klvAt(std::uint64_t offset, Klv& klv) {
    // Room for the longest header: 16 key bytes, the first length byte and up to 8 more.
    std::uint8_t head[25];
    size_t avail =
        offset < m_size ? static_cast<size_t>(std::min<std::uint64_t>(25, m_size - offset)) : 0;
    if (avail < 17 || !read(offset, head, avail)) return false;
    klv.key = UL::from(head);
    klv.offset = offset;
    std::uint8_t first = head[16];
    std::uint64_t len = 0;
    size_t lenBytes = 1;
    if (first < 0x80) {
        len = first;
    } else {
        // Long form: the low seven bits count the length bytes that follow. 83 01 00 00 means
        // 65536, with the value starting 20 bytes after the key's start.
        size_t n = first & 0x7f;
        if (n == 0 || n > 8 || 17 + n > avail) return false;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | head[17 + i];
        lenBytes = 1 + n;
    }
    klv.valueOffset = offset + 16 + lenBytes;
    klv.length = len;
    return true;
}

bool FileReader::value(const Klv& klv, Bytes& out, std::uint64_t limit) {
    // Checked before the resize, so a damaged length cannot cause a huge allocation.
    if (klv.length > limit || klv.valueOffset > m_size || klv.length > m_size - klv.valueOffset)
        return false;
    out.resize(static_cast<size_t>(klv.length));
    return out.empty() || read(klv.valueOffset, out.data(), out.size());
}

}  // namespace mxf
