/*
 * Loads a header metadata region into memory and answers look-ups in it. Reading walks the KLVs
 * once: the primer pack fills the tag-to-label map, and each later local set is split into items,
 * linked to labels through that map and indexed by instance. References are resolved on demand
 * afterwards, which lets a set refer to one stored further on. Look-ups return pointers into the
 * stored sets, so reading more metadata into the same object can invalidate them.
 */
#include "HeaderMetadata.h"

#include "Labels.h"

namespace mxf {

const Bytes* LocalSet::item(std::uint16_t tag) const {
    auto it = items.find(tag);
    return it == items.end() ? nullptr : &it->second;
}

// Scans instead of using find, because matches ignores the version byte while the map's ordering
// includes it.
const Bytes* LocalSet::item(const UL& ul) const {
    for (auto& [u, tag] : tagOf)
        if (u.matches(ul)) return item(tag);
    return nullptr;
}

// Takes the width from the value itself: one byte 05 gives 5, two bytes 01 00 give 256.
std::optional<std::uint64_t> uintValue(const Bytes* b) {
    if (!b || b->empty() || b->size() > 8) return std::nullopt;
    Cursor c(*b);
    return c.u(static_cast<int>(b->size()));
}

std::optional<std::int64_t> int64Value(const Bytes* b) {
    if (!b || b->size() != 8) return std::nullopt;
    Cursor c(*b);
    return c.s64();
}

std::optional<Rational> rationalValue(const Bytes* b) {
    if (!b || b->size() != 8) return std::nullopt;
    Cursor c(*b);
    Rational r;
    // The cast brings back the sign: ff ff ff ff becomes -1. A zero denominator is passed on as it
    // is.
    r.num = static_cast<std::int32_t>(c.u(4));
    r.den = static_cast<std::int32_t>(c.u(4));
    return r;
}

std::vector<UL> ulsValue(const Bytes* b) {
    std::vector<UL> out;
    if (!b || b->size() < 8) return out;
    Cursor c(*b);
    // A batch starts with an entry count and an entry size, four bytes each.
    std::uint64_t count = c.u(4), size = c.u(4);
    if (size != 16) return out;
    // The bytes left also bound the loop, so a cut batch yields the whole entries it holds and an
    // inflated count adds none.
    for (std::uint64_t i = 0; i < count && c.left() >= 16; ++i) out.push_back(c.ul());
    return out;
}

std::optional<std::uint64_t> LocalSet::uint(std::uint16_t tag) const {
    return uintValue(item(tag));
}

std::optional<std::int64_t> LocalSet::int64(std::uint16_t tag) const {
    return int64Value(item(tag));
}

std::optional<UL> LocalSet::ul(std::uint16_t tag) const {
    const Bytes* b = item(tag);
    // Longer values are accepted and their first 16 bytes used.
    if (!b || b->size() < 16) return std::nullopt;
    return UL::from(b->data());
}

std::optional<Rational> LocalSet::rational(std::uint16_t tag) const {
    return rationalValue(item(tag));
}

std::string utf16ToUtf8(const std::uint8_t* p, size_t n, bool bigEndian) {
    std::string out;
    auto put = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    };
    // Reads two bytes, so callers must keep i + 1 below n.
    auto at = [&](size_t i) -> std::uint32_t {
        return bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    };
    // Steps by 16-bit units; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < n; i += 2) {
        std::uint32_t u = at(i);
        if (u == 0) break;
        // The low half must lie inside the buffer; a high surrogate at the very end falls through
        // to the replacement below.
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < n) {
            std::uint32_t lo = at(i + 2);
            if (lo >= 0xdc00 && lo < 0xe000) {
                // Each surrogate gives ten bits: d83d de00 is 0x10000 + 0xf400 + 0x200 = 0x1f600,
                // written as f0 9f 98 80.
                put(0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
                // Skips the low half; the loop's own step skips the high one.
                i += 2;
                continue;
            }
        }
        put(u >= 0xd800 && u < 0xe000 ? 0xfffd : u);  // lone surrogates become U+FFFD
    }
    return out;
}

std::optional<std::string> LocalSet::utf16(std::uint16_t tag) const {
    const Bytes* b = item(tag);
    // Lets callers tell a missing item from an empty text.
    if (!b) return std::nullopt;
    return utf16ToUtf8(b->data(), b->size(), true);
}

std::vector<UL> LocalSet::uls(std::uint16_t tag) const { return ulsValue(item(tag)); }

// Same batch layout as ulsValue, with 4-byte entries; another entry size gives an empty result.
std::vector<std::int32_t> LocalSet::int32s(std::uint16_t tag) const {
    std::vector<std::int32_t> out;
    const Bytes* b = item(tag);
    if (!b || b->size() < 8) return out;
    Cursor c(*b);
    std::uint64_t count = c.u(4), size = c.u(4);
    if (size != 4) return out;
    for (std::uint64_t i = 0; i < count && c.left() >= 4; ++i)
        out.push_back(static_cast<std::int32_t>(c.u(4)));
    return out;
}

bool LocalSet::isA(const UL& setKey) const {
    // Sets differ in bytes 13-14; byte 5 carries the set's coding and is not compared.
    for (size_t i = 8; i < 16; ++i)
        if (key.b[i] != setKey.b[i]) return false;
    // Bytes 1 to 3, 6 and 7 are not compared either.
    return key.b[0] == 0x06 && key.b[4] == 0x02;
}

bool HeaderMetadata::read(FileReader& file, std::uint64_t from, std::uint64_t length) {
    std::uint64_t end = from + length;
    // A range that wraps around or passes the end of the file is cut to the file's end.
    if (end < from || end > file.size()) end = file.size();
    std::uint64_t pos = from;
    bool ok = true;
    while (pos < end) {
        Klv klv;
        if (!file.klvAt(pos, klv) || klv.end() < pos || klv.end() > file.size()) {
            ok = false;
            break;
        }
        // Writers differ on where the byte count starts; an index segment, partition pack or
        // essence element ends the metadata whatever the count says.
        if (isStructural(klv.key) || isEssenceElement(klv.key)) break;
        // Moved on before the value is parsed, so after a damaged set reading resumes at the next
        // KLV.
        pos = klv.end();
        // Tested before the value is loaded, so padding costs no memory.
        if (isFill(klv.key)) continue;
        Bytes v;
        // Also fails for a value above the default limit of FileReader::value, which ends the
        // reading.
        if (!file.value(klv, v)) {
            ok = false;
            break;
        }
        try {
            if (klv.key.matches(labels::PrimerPack)) {
                Cursor c(v);
                std::uint64_t count = c.u(4), size = c.u(4);
                // An entry is a 2-byte tag and a 16-byte label, 18 bytes together.
                if (size != 18) throw ShortValue{};
                // When count exceeds the data, the cursor throws; the entries read so far stay in
                // the primer.
                for (std::uint64_t i = 0; i < count; ++i) {
                    auto tag = static_cast<std::uint16_t>(c.u(2));
                    primer[tag] = c.ul();
                }
                continue;
            }
            // Local sets: 2-byte tags, 2-byte lengths.
            if (!(klv.key.b[0] == 0x06 && klv.key.b[4] == 0x02 && klv.key.b[5] == 0x53)) continue;
            LocalSet set;
            set.key = klv.key;
            Cursor c(v);
            while (c.left() >= 4) {
                auto tag = static_cast<std::uint16_t>(c.u(2));
                auto len = static_cast<size_t>(c.u(2));
                // Must come before the copy, which would otherwise read past the value. The throw
                // drops this whole set, as it is stored only at the end.
                if (c.left() < len) throw ShortValue{};
                set.items[tag] = Bytes(c.here(), c.here() + len);
                c.skip(len);
                // Needs the primer to be read already: a set that comes before it can be searched
                // by tag but not by label.
                if (auto p = primer.find(tag); p != primer.end()) set.tagOf[p->second] = tag;
            }
            if (auto id = set.ul(0x3c0a)) set.instance = *id;
            // The size before push_back is the position the set is about to get. Positions stay
            // valid when the vector grows, unlike pointers. With a repeated instance the later set
            // is found, though both remain in sets.
            m_index[set.instance] = sets.size();
            sets.push_back(std::move(set));
        } catch (const ShortValue&) {
            ok = false;
        }
    }
    return ok;
}

const LocalSet* HeaderMetadata::byInstance(const UL& id) const {
    auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : &sets[it->second];
}

std::vector<const LocalSet*> HeaderMetadata::ofKind(const UL& setKey) const {
    std::vector<const LocalSet*> out;
    for (auto& s : sets)
        if (s.isA(setKey)) out.push_back(&s);
    return out;
}

// Shared by the tag and label forms of refs. References to unknown instances are left out, so the
// result can be shorter than the stored count.
static std::vector<const LocalSet*> follow(const HeaderMetadata& hm, const Bytes* b) {
    std::vector<const LocalSet*> out;
    if (!b) return out;
    // Exactly 16 bytes is a single reference. An array of 16-byte entries has an 8-byte header and
    // so is 8, 24, 40 bytes long, never 16.
    if (b->size() == 16) {
        if (auto* s = hm.byInstance(UL::from(b->data()))) out.push_back(s);
        return out;
    }
    if (b->size() < 8) return out;
    Cursor c(*b);
    std::uint64_t count = c.u(4), size = c.u(4);
    if (size != 16) return out;
    for (std::uint64_t i = 0; i < count && c.left() >= 16; ++i)
        if (auto* s = hm.byInstance(c.ul())) out.push_back(s);
    return out;
}

std::vector<const LocalSet*> HeaderMetadata::refs(const LocalSet& set, std::uint16_t tag) const {
    return follow(*this, set.item(tag));
}

const LocalSet* HeaderMetadata::ref(const LocalSet& set, std::uint16_t tag) const {
    auto r = refs(set, tag);
    // The first reference that resolves, which need not be the first one stored.
    return r.empty() ? nullptr : r.front();
}

std::vector<const LocalSet*> HeaderMetadata::refs(const LocalSet& set, const UL& itemUl) const {
    return follow(*this, set.item(itemUl));
}

const LocalSet* HeaderMetadata::ref(const LocalSet& set, const UL& itemUl) const {
    auto r = refs(set, itemUl);
    return r.empty() ? nullptr : r.front();
}

}  // namespace mxf
