// The header metadata of one partition: the primer pack and the local sets it names, each set
// found by its instance UID so that strong references can be followed.
#pragma once

#include "Klv.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mxf {

struct Rational {
    std::int32_t num = 0;
    std::int32_t den = 0;
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

// One local set: its key and its items by local tag, with the tag's UL from the primer.
class LocalSet {
  public:
    UL key;
    UL instance;
    std::map<std::uint16_t, Bytes> items;
    std::map<UL, std::uint16_t> tagOf;  // UL of a dynamic item -> its local tag

    const Bytes* item(std::uint16_t tag) const;
    const Bytes* item(const UL& ul) const;
    std::optional<std::uint64_t> uint(std::uint16_t tag) const;
    std::optional<std::int64_t> int64(std::uint16_t tag) const;
    std::optional<UL> ul(std::uint16_t tag) const;
    std::optional<Rational> rational(std::uint16_t tag) const;
    // UTF-16BE text converted to UTF-8, stopping at a terminating zero.
    std::optional<std::string> utf16(std::uint16_t tag) const;
    // A batch or array of 16-byte entries (ULs or references).
    std::vector<UL> uls(std::uint16_t tag) const;
    std::vector<std::int32_t> int32s(std::uint16_t tag) const;
    bool isA(const UL& setKey) const;  // key matches ignoring the version byte
};

class HeaderMetadata {
  public:
    // Parses the primer and the sets found in [from, from + length); stops at the first cut KLV.
    // Returns false when something was damaged (what was read stays).
    bool read(FileReader& file, std::uint64_t from, std::uint64_t length);

    const LocalSet* byInstance(const UL& id) const;
    std::vector<const LocalSet*> ofKind(const UL& setKey) const;
    // Follows the strong references held in an item (single or array).
    std::vector<const LocalSet*> refs(const LocalSet& set, std::uint16_t tag) const;
    const LocalSet* ref(const LocalSet& set, std::uint16_t tag) const;
    const LocalSet* ref(const LocalSet& set, const UL& itemUl) const;
    std::vector<const LocalSet*> refs(const LocalSet& set, const UL& itemUl) const;
    std::map<std::uint16_t, UL> primer;
    std::vector<LocalSet> sets;

  private:
    std::map<UL, size_t> m_index;
};

std::string utf16ToUtf8(const std::uint8_t* p, size_t n, bool bigEndian);

// Decoders of one item's value, for look-ups by tag and by UL alike: nullopt (empty) when the
// value is missing or of another size.
std::optional<std::uint64_t> uintValue(const Bytes* value);  // 1 to 8 bytes
std::optional<std::int64_t> int64Value(const Bytes* value);  // 8 bytes
std::optional<Rational> rationalValue(const Bytes* value);   // 8 bytes
std::vector<UL> ulsValue(const Bytes* value);                // a batch of 16-byte entries

}  // namespace mxf
