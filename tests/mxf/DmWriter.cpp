/*
 * Adds descriptive metadata (DM) tracks to an existing MXF file by rebuilding its header metadata
 * and shifting what follows. addDescriptiveMetadata loads the whole file, parses the primer and
 * local sets, and has buildDm create the new sets through a Builder. The Builder shares the primer
 * map with its caller and adds tags to it, so the primer can be written out only after the last
 * new item has its tag. The new tracks are linked into the material package, and the offsets in
 * partition packs and the random index pack (RIP) are then corrected for the changed header size.
 * ukDppProgramme supplies a filled-in Content to write.
 */
#include "DmWriter.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

namespace dmw {

namespace {

// Takes at most 16 values; bytes that are not given stay zero, which uid relies on for its last
// six bytes.
Label key(std::initializer_list<int> b) {
    Label l{};
    size_t i = 0;
    for (int v : b) l[i++] = static_cast<std::uint8_t>(v);
    return l;
}

// 06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.XX.00: structural sets
Label structural(int x) {
    // x lands in byte 14, the same byte by which addDescriptiveMetadata recognises the material
    // package and the preface.
    return key({6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0d, 1, 1, 1, 1, 1, x, 0});
}
// The tail fills bytes 8 to 15 and must not be longer than eight values.
Label dmSet(std::initializer_list<int> tail) {
    Label l = key({6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1});
    std::copy(tail.begin(), tail.end(), l.begin() + 8);
    return l;
}
// Like dmSet, but for the label of a single item: version goes into byte 7 and the tail into bytes
// 8 to 15.
Label item(int version, std::initializer_list<int> tail) {
    Label l = key({6, 0x0e, 0x2b, 0x34, 1, 1, 1, version});
    std::copy(tail.begin(), tail.end(), l.begin() + 8);
    return l;
}

// Written as item 0x0201 into each DM sequence, segment and filler, which marks them all as
// descriptive metadata.
const Label kDmDefinition = key({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 1, 1, 3, 2, 1, 0x10, 0, 0, 0});
const Label kFill = key({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 2, 3, 1, 2, 0x10, 1, 0, 0, 0});
const Label kPrimer = key({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 5, 1, 0});

// Byte 7, the registry version, is not compared, so fill items written with an older version of
// the key are recognised too.
bool isFill(const std::uint8_t* k) {
    return k[0] == 6 && k[4] == 1 && k[8] == 3 && k[9] == 1 && k[10] == 2 && k[11] == 0x10;
}
// partition packs, primer, index segments and the RIP: 06.0e.2b.34.02.xx.01.01.0d.01.02.01.01
bool isStructural(const std::uint8_t* k) {
    return k[0] == 6 && k[4] == 2 && k[8] == 0x0d && k[9] == 1 && k[10] == 2 && k[11] == 1 &&
           k[12] == 1;
}
// Byte 13 is 2 for a header, 3 for a body and 4 for a footer partition. The primer (5) and the RIP
// (0x11) share the other bytes and are kept out by this range.
bool isPartition(const std::uint8_t* k) { return isStructural(k) && k[13] >= 2 && k[13] <= 4; }
bool isRip(const std::uint8_t* k) { return isStructural(k) && k[13] == 0x11; }

// Reads big-endian, as numbers are stored in MXF, and throws when the value would run past the end
// of b.
std::uint64_t get(const Bytes& b, size_t at, int width) {
    if (at + width > b.size()) throw std::runtime_error("value cut");
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b[at + i];
    return v;
}
// Fills from the last byte backwards with the low bytes of v; higher bytes that do not fit in
// width are dropped. The caller must have made room in b.
void put(Bytes& b, size_t at, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
}
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
void append(Bytes& out, const Label& l) { out.insert(out.end(), l.begin(), l.end()); }

// Holds positions and not pointers, so one Klv can be used with the buffer it was read from even
// after that buffer has been reallocated.
struct Klv {
    size_t offset, valueOffset;
    std::uint64_t length;
    size_t end() const { return valueOffset + length; }
};

Klv klvAt(const Bytes& f, size_t at) {
    // 16 key bytes and at least one length byte must be there.
    if (at + 17 > f.size()) throw std::runtime_error("KLV cut");
    Klv k{at, 0, 0};
    std::uint8_t first = f[at + 16];
    if (first < 0x80) {
        k.length = first;
        k.valueOffset = at + 17;
    } else {
        // Long form: the low seven bits tell how many length bytes follow. 83 00 01 2c gives n = 3
        // and a length of 300, with the value starting 20 bytes after the key's start.
        int n = first & 0x7f;
        k.length = get(f, at + 17, n);
        k.valueOffset = at + 17 + n;
    }
    if (k.end() > f.size()) throw std::runtime_error("KLV value cut");
    return k;
}

Bytes klv(const Label& k, const Bytes& value) {
    Bytes out(k.begin(), k.end());
    // The length always takes four bytes, 0x83 and three more, so key and length come to 20 bytes
    // whatever the value. The closing fill is calculated with that number. A value has to stay
    // below 16 MiB to fit.
    out.push_back(0x83);
    Bytes len(3);
    put(len, 0, value.size(), 3);
    append(out, len);
    append(out, value);
    return out;
}

// One local set being built: items in order, with 2-byte tags.
struct Set {
    Label key{};
    // Kept in file order, duplicates included. In sets made by Builder::set the first item is the
    // instance id, which idOf reads.
    std::vector<std::pair<std::uint16_t, Bytes>> items;
    Bytes bytes() const {
        Bytes v;
        for (auto& [tag, b] : items) {
            // The item length is a two-byte field in a local set.
            if (b.size() > 0xffff) throw std::runtime_error("item too large for a local set");
            v.push_back(static_cast<std::uint8_t>(tag >> 8));
            v.push_back(static_cast<std::uint8_t>(tag));
            v.push_back(static_cast<std::uint8_t>(b.size() >> 8));
            v.push_back(static_cast<std::uint8_t>(b.size()));
            append(v, b);
        }
        return klv(key, v);
    }
    // Gives access to the value for editing in place, or nullptr if the tag is absent. The pointer
    // becomes invalid when items grows.
    Bytes* find(std::uint16_t tag) {
        for (auto& [t, b] : items)
            if (t == tag) return &b;
        return nullptr;
    }
};

// Expects two-byte tags and two-byte lengths. Values are copied, so the set no longer depends on
// f.
Set parseSet(const Bytes& f, const Klv& k) {
    Set s;
    std::copy(f.begin() + k.offset, f.begin() + k.offset + 16, s.key.begin());
    for (size_t p = k.valueOffset; p + 4 <= k.end();) {
        auto tag = static_cast<std::uint16_t>(get(f, p, 2));
        auto len = static_cast<size_t>(get(f, p + 2, 2));
        if (p + 4 + len > k.end()) throw std::runtime_error("local set cut");
        s.items.push_back({tag, Bytes(f.begin() + p + 4, f.begin() + p + 4 + len)});
        p += 4 + len;
    }
    return s;
}

// Layout: four-byte count, four-byte element size (16), then the labels. Two labels give 8 + 32 =
// 40 bytes.
Bytes batch(const std::vector<Label>& labels) {
    Bytes b(8);
    put(b, 0, labels.size(), 4);
    put(b, 4, 16, 4);
    for (auto& l : labels) append(b, l);
    return b;
}

// Collects the new sets in the order in which they will be written. It works on the caller's
// primer map, which has to outlive it.
class Builder {
  public:
    explicit Builder(std::map<std::uint16_t, Label>& primer) : m_primer(primer) {}

    // Fixed leading bytes and a four-byte counter starting at 1, so ids are distinct within one
    // Builder.
    Label uid() {
        Label l = key({0xd3, 0x11, 0xa5, 0x0e, 0x7c, 0x44, 0x4a, 0x90, 0x8f, 0x1e});
        put(m_scratch, 0, ++m_next, 4);
        std::copy(m_scratch.begin(), m_scratch.end(), l.begin() + 12);
        return l;
    }
    // a tag for an item known by its label, taken from the primer or added to it
    std::uint16_t tag(const Label& ul) {
        for (auto& [t, l] : m_primer)
            if (l == ul) return t;
        // Items without a tag get the first free one from 0xf000 up: with 0xf000 and 0xf001 taken,
        // the next is 0xf002. This lies in the range MXF leaves to tags assigned through the
        // primer.
        std::uint16_t t = 0xf000;
        while (m_primer.count(t)) ++t;
        m_primer[t] = ul;
        return t;
    }
    Set set(const Label& k) {
        Set s;
        s.key = k;
        Label id = uid();
        // The instance id has to be the first item, since idOf takes it from there without looking
        // at the tag.
        s.items.push_back({0x3c0a, Bytes(id.begin(), id.end())});
        return s;
    }
    // Meant for sets made by set(); a set parsed from a file may have its items in another order.
    static Label idOf(const Set& s) {
        Label l;
        std::copy(s.items.front().second.begin(), s.items.front().second.end(), l.begin());
        return l;
    }
    Set framework(const Label& k, const std::vector<std::pair<int, Bytes>>& items,
                  Label (*itemUl)(int)) {
        Set s = set(k);
        // itemUl turns the short item number into the full label, and tag() makes sure that the
        // primer knows it.
        for (auto& [n, b] : items) s.items.push_back({tag(itemUl(n)), b});
        return s;
    }
    std::vector<Set> sets;

  private:
    std::map<std::uint16_t, Label>& m_primer;
    Bytes m_scratch = Bytes(4);
    std::uint32_t m_next = 0;
};

// The item number is the last byte of the label here and in as11PartItem; ukDppItem has it one
// byte earlier, followed by a zero.
Label as11CoreItem(int n) { return item(1, {0x0d, 1, 7, 1, 0x0b, 1, 1, n}); }
Label as11PartItem(int n) { return item(1, {0x0d, 1, 7, 1, 0x0b, 2, 1, n}); }
Label ukDppItem(int n) { return item(1, {0x0d, 0x0c, 1, 1, 1, 1, n, 0}); }

// A track holding DM segments: static when `rate` is null, else a timeline track.
Label addDmTrack(Builder& b, std::uint32_t trackId, const std::vector<Set>& components,
                 const std::pair<std::int32_t, std::int32_t>* rate, std::int64_t duration) {
    // Appends the sequence and the track to the builder but not the components, which the caller
    // has to add. The returned id still has to be linked into a package.
    Set seq = b.set(structural(0x0f));
    seq.items.push_back({0x0201, Bytes(kDmDefinition.begin(), kDmDefinition.end())});
    if (rate) seq.items.push_back({0x0202, int64(duration)});
    std::vector<Label> ids;
    for (auto& c : components) ids.push_back(Builder::idOf(c));
    // The sequence refers to its components by id, and their order here is their order on the
    // timeline.
    seq.items.push_back({0x1001, batch(ids)});
    Set track = b.set(structural(rate ? 0x3b : 0x3a));
    track.items.push_back({0x4801, uint(trackId, 4)});
    track.items.push_back({0x4804, uint(0, 4)});
    if (rate) {
        track.items.push_back({0x4b01, rational(rate->first, rate->second)});
        track.items.push_back({0x4b02, int64(0)});
    }
    Label seqId = Builder::idOf(seq);
    track.items.push_back({0x4803, Bytes(seqId.begin(), seqId.end())});
    b.sets.push_back(seq);
    b.sets.push_back(track);
    return Builder::idOf(track);
}

// A null duration makes a static segment without duration and start position. The segment is
// returned and not added to b.sets, while the framework is referred to by id and has to be added
// as well.
Set dmSegment(Builder& b, const Set& framework, const std::int64_t* duration,
              std::int64_t position) {
    Set s = b.set(structural(0x41));
    s.items.push_back({0x0201, Bytes(kDmDefinition.begin(), kDmDefinition.end())});
    if (duration) {
        s.items.push_back({0x0202, int64(*duration)});
        s.items.push_back({0x0601, int64(position)});
    }
    Label fw = Builder::idOf(framework);
    s.items.push_back({0x6101, Bytes(fw.begin(), fw.end())});
    return s;
}

// The new DM tracks, their sets appended to the builder; returns the track ids to link.
std::vector<Label> buildDm(Builder& b, const Content& c, std::uint32_t firstTrackId) {
    std::vector<Label> tracks;
    std::uint32_t trackId = firstTrackId;
    // Gives each framework a static track of its own with a single segment, and uses up one track
    // id.
    auto staticTrack = [&](const Set& framework) {
        Set seg = dmSegment(b, framework, nullptr, 0);
        b.sets.push_back(framework);
        b.sets.push_back(seg);
        tracks.push_back(addDmTrack(b, trackId++, {seg}, nullptr, 0));
    };
    if (!c.core.empty())
        staticTrack(b.framework(dmSet({0x0d, 1, 7, 1, 0x0b, 1, 1, 0}), c.core, as11CoreItem));
    if (!c.ukDpp.empty())
        staticTrack(b.framework(dmSet({0x0d, 0x0c, 1, 1, 1, 1, 0, 0}), c.ukDpp, ukDppItem));
    if (!c.parts.empty()) {
        std::vector<Set> comps;
        // Start of the next component, in edit units. With a fill of 250, a part of 1000, a fill
        // of 50 and another part, the parts start at 250 and 1300. At the end it is the duration
        // of the whole track.
        std::int64_t position = 0;
        auto filler = [&](std::int64_t d) {
            Set f = b.set(structural(0x09));
            f.items.push_back({0x0201, Bytes(kDmDefinition.begin(), kDmDefinition.end())});
            f.items.push_back({0x0202, int64(d)});
            comps.push_back(f);
            position += d;
        };
        for (const Part& p : c.parts) {
            // A length of zero writes no filler set.
            if (p.fillBefore) filler(p.fillBefore);
            Set fw = b.framework(dmSet({0x0d, 1, 7, 1, 0x0b, 2, 1, 0}),
                                 {{1, uint(p.number, 2)}, {2, uint(p.total, 2)}}, as11PartItem);
            b.sets.push_back(fw);
            comps.push_back(dmSegment(b, fw, &p.duration, position));
            position += p.duration;
        }
        // Has to come before the track is made, so that the trailing fill counts in the sequence's
        // components and duration.
        if (c.fillAfter) filler(c.fillAfter);
        for (auto& s : comps) b.sets.push_back(s);
        std::pair<std::int32_t, std::int32_t> rate{c.rateNum, c.rateDen};
        tracks.push_back(addDmTrack(b, trackId++, comps, &rate, position));
    }
    for (const TextObject& t : c.texts) {
        // asUtf16 selects the kind of text set here and the label of the text item further down;
        // the two choices belong together. Otherwise the text bytes are stored as they are.
        Set obj = b.set(dmSet({0x0d, 1, 4, 1, 4, 2, t.asUtf16 ? 3 : 2, 0}));
        obj.items.push_back(
            {b.tag(item(0x0c, {4, 6, 8, 6, 0, 0, 0, 0})), Bytes(t.scheme.begin(), t.scheme.end())});
        obj.items.push_back({b.tag(item(0x0c, {4, 9, 2, 2, 0, 0, 0, 0})), utf16(t.mime)});
        obj.items.push_back({b.tag(item(0x0d, {3, 1, 1, 2, 2, 0x14, 0, 0})), utf16(t.language)});
        if (!t.description.empty())
            obj.items.push_back(
                {b.tag(item(0x0c, {3, 2, 1, 6, 3, 2, 0, 0})), utf16(t.description)});
        obj.items.push_back({b.tag(item(0x0d, {3, 1, 2, 0x20, 3, t.asUtf16 ? 2 : 1, 0, 0})),
                             t.asUtf16 ? utf16(t.text) : Bytes(t.text.begin(), t.text.end())});
        Set fw = b.set(dmSet({0x0d, 1, 4, 1, 4, 1, 1, 0}));
        // The framework points to the text object by id, so the object is added to the builder
        // along with it.
        Label objId = Builder::idOf(obj);
        fw.items.push_back(
            {b.tag(item(0x0c, {6, 1, 1, 4, 5, 0x41, 1, 0})), Bytes(objId.begin(), objId.end())});
        b.sets.push_back(obj);
        staticTrack(fw);
    }
    return tracks;
}

}  // namespace

// Converts UTF-8 to big-endian UTF-16, without byte order mark or terminator. The empty string
// gives no bytes.
Bytes utf16(const std::string& s) {
    Bytes out;
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u));
    };
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length. D0 9D has n = 2 and yields 0x10 << 6 | 0x1d =
        // 0x041d, written as 04 1d.
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        // The check against s.size() keeps a sequence cut off at the end from reading past the
        // string.
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        i += n;
        if (cp >= 0x10000) {
            // Code points above 0xffff become a surrogate pair: 0x1f600 less 0x10000 is 0xf600,
            // which gives d83d and de00.
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
    }
    return out;
}
Bytes uint(std::uint64_t v, int width) {
    Bytes b(width);
    put(b, 0, v, width);
    return b;
}
Bytes boolean(bool v) { return {static_cast<std::uint8_t>(v ? 1 : 0)}; }
Bytes rational(std::int32_t num, std::int32_t den) {
    Bytes b = uint(static_cast<std::uint32_t>(num), 4);
    append(b, uint(static_cast<std::uint32_t>(den), 4));
    return b;
}
Bytes version(int major, int minor) {
    return {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
}
Bytes int64(std::int64_t v) { return uint(static_cast<std::uint64_t>(v), 8); }
// Eight bytes: year, month, day and a time of day of zero. 2026-12-17 becomes 07 ea 0c 11 00 00 00
// 00.
Bytes date(int year, int month, int day) {
    Bytes b = uint(year, 2);
    for (int v : {month, day, 0, 0, 0, 0}) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}
// Reads two hex digits per byte and skips dots between bytes. A shorter string leaves the
// remaining bytes zero, and anything after 16 bytes is ignored.
Label label(const std::string& dotted) {
    Label l{};
    size_t i = 0;
    for (size_t p = 0; p + 1 < dotted.size() && i < 16;) {
        if (dotted[p] == '.') {
            ++p;
            continue;
        }
        l[i++] = static_cast<std::uint8_t>(std::stoi(dotted.substr(p, 2), nullptr, 16));
        p += 2;
    }
    return l;
}

void addDescriptiveMetadata(const std::filesystem::path& in, const std::filesystem::path& out,
                            const Content& content) {
    std::ifstream is(in, std::ios::binary);
    Bytes f((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    // The file has to start directly with its header partition pack, without any bytes before it.
    Klv pack = klvAt(f, 0);
    if (!isPartition(&f[0]) || f[13] != 2) throw std::runtime_error("no header partition pack");
    Bytes packValue(f.begin() + pack.valueOffset, f.begin() + pack.end());
    // The KAG size follows the two version numbers in the pack. At least 1, because it is used as
    // a divisor below.
    const std::uint64_t kag = std::max<std::uint64_t>(1, get(packValue, 4, 4));

    // the header metadata: fill, primer and local sets up to the first other KLV
    const size_t regionStart = pack.end();
    size_t regionEnd = regionStart;
    std::map<std::uint16_t, Label> primer;
    std::vector<Set> sets;
    for (;;) {
        Klv k = klvAt(f, regionEnd);
        const std::uint8_t* key = &f[regionEnd];
        // Old fill is passed over but still counts in the region, so it is replaced by the single
        // closing fill.
        if (isFill(key)) {
        } else if (std::equal(kPrimer.begin(), kPrimer.begin() + 7, key) &&
                   std::equal(kPrimer.begin() + 8, kPrimer.end(), key + 8)) {
            std::uint64_t count = get(f, k.valueOffset, 4);
            for (std::uint64_t i = 0; i < count; ++i) {
                // Eight bytes of batch header, then entries of 18 bytes: a two-byte tag and its
                // 16-byte label.
                size_t at = k.valueOffset + 8 + i * 18;
                Label l;
                std::copy(f.begin() + at + 2, f.begin() + at + 18, l.begin());
                primer[static_cast<std::uint16_t>(get(f, at, 2))] = l;
            }
        } else if (key[0] == 6 && key[4] == 2 && key[5] == 0x53 && !isStructural(key)) {
            sets.push_back(parseSet(f, k));
        } else {
            break;
        }
        // Moves on only past KLVs that belong to the header metadata, so after the loop regionEnd
        // is the start of the first one to be kept unchanged in place.
        regionEnd = k.end();
    }
    if (primer.empty() || sets.empty()) throw std::runtime_error("no header metadata");

    Builder b(primer);
    // Both point into sets, which must not grow from here on; new sets go to b.sets instead.
    Set* material = nullptr;
    Set* preface = nullptr;
    for (auto& s : sets) {
        if (s.key[14] == 0x36) material = &s;
        if (s.key[14] == 0x2f) preface = &s;
    }
    if (!material || !preface) throw std::runtime_error("no material package or preface");
    Bytes* tracks = material->find(0x4403);
    if (!tracks) throw std::runtime_error("material package without tracks");
    // New tracks are numbered from 1000 upwards.
    std::vector<Label> newTracks = buildDm(b, content, 1000);
    std::uint64_t count = get(*tracks, 0, 4);
    for (auto& t : newTracks) append(*tracks, t);
    // The count at the front of the batch has to match the references just appended; the element
    // size after it stays as it was.
    put(*tracks, 0, count + newTracks.size(), 4);
    if (!content.documents.empty())
        preface->items.push_back(
            {b.tag(item(0x0e, {1, 2, 2, 0x10, 3, 1, 0, 0})), batch(content.documents)});

    Bytes region;
    // Written only now, because buildDm and the documents item may have added tags to the map.
    Bytes primerValue = uint(primer.size(), 4);
    append(primerValue, uint(18, 4));
    for (auto& [t, l] : primer) {
        append(primerValue, uint(t, 2));
        append(primerValue, l);
    }
    append(region, klv(kPrimer, primerValue));
    for (auto& s : sets) append(region, s.bytes());
    for (auto& s : b.sets) append(region, s.bytes());
    // a closing fill keeps everything after the metadata on its KAG grid
    const size_t oldLength = regionEnd - regionStart;
    // Starts with the smallest possible fill, 20 bytes of key and length. For a KAG of 512, an old
    // length of 5000 and 6100 bytes so far, 6120 grows to 6536, a shift of 1536 or three grid
    // steps, and the fill value has 416 bytes.
    size_t length = region.size() + 20;
    while ((length - oldLength) % kag) ++length;
    append(region, klv(kFill, Bytes(length - region.size() - 20)));
    // Unsigned: if the new region is shorter than the old one this wraps around, and adding it in
    // moved still takes an offset back by the right amount.
    const std::uint64_t delta = region.size() - oldLength;

    // Offsets in front of the old region's end stay, among them 0 for the header partition or a
    // footer position that is not known.
    auto moved = [&](std::uint64_t offset) {
        return offset >= regionEnd ? offset + delta : offset;
    };
    // The pack's key and length are reused, since its value is changed in place and keeps its
    // size.
    Bytes result(f.begin(), f.begin() + pack.valueOffset);
    put(packValue, 24, moved(get(packValue, 24, 8)), 8);  // footer partition
    put(packValue, 32, region.size(), 8);                 // header byte count
    append(result, packValue);
    append(result, region);
    const size_t restStart = result.size();
    result.insert(result.end(), f.begin() + regionEnd, f.end());
    for (size_t at = restStart; at < result.size();) {
        Klv k = klvAt(result, at);
        const std::uint8_t* key = &result[at];
        Bytes v(result.begin() + k.valueOffset, result.begin() + k.end());
        if (isPartition(key)) {
            // Positions of this partition, the previous one and the footer.
            for (size_t field : {8u, 16u, 24u}) put(v, field, moved(get(v, field, 8)), 8);
        } else if (isRip(key)) {
            // Each entry is a four-byte stream id and an eight-byte partition offset. The last
            // four bytes hold the pack's own length, which does not change: a value of 40 bytes
            // has three entries.
            for (size_t e = 0; e + 12 <= v.size() - 4; e += 12)
                put(v, e + 4, moved(get(v, e + 4, 8)), 8);
        }
        std::copy(v.begin(), v.end(), result.begin() + k.valueOffset);
        at = k.end();
    }
    std::ofstream os(out, std::ios::binary);
    os.write(reinterpret_cast<const char*>(result.data()),
             static_cast<std::streamsize>(result.size()));
    // Flushing first brings out write errors that are still hidden in the stream's buffer.
    if (!os.flush()) throw std::runtime_error("cannot write " + out.string());
}

}  // namespace dmw

namespace dmw {

// The synopsis goes into both the UK DPP items and the XML text, there without escaping, so it
// must not contain characters such as & or <. Part count and duration in the metadata are fixed
// values and do not follow parts.
Content ukDppProgramme(const std::string& synopsis, std::vector<Part> parts) {
    // Timecodes are stored as frame counts at 25 frames per second: 9:59:30 is 35970 seconds, or
    // 899250 frames.
    auto tc = [](int h, int m, int s) { return int64((h * 3600 + m * 60 + s) * 25); };
    Content c;
    c.core = {{1, utf16("Series")},    {2, utf16("Programme")}, {3, utf16("Episode 1")},
              {4, utf16("UK DPP HD")}, {0x0a, version(1, 1)},   {5, uint(3, 1)},
              {6, utf16("eng")},       {7, boolean(false)}};
    c.ukDpp = {{0x01, utf16("PN-1")},
               {0x02, utf16(synopsis)},
               {0x03, utf16("Studio")},
               {0x04, uint(2026, 2)},
               {0x09, rational(16, 9)},
               {0x0a, boolean(false)},
               {0x0d, uint(0, 1)},
               {0x0e, utf16("Maker")},
               {0x0f, utf16("2.0")},
               {0x11, utf16("zxx")},
               {0x12, utf16("zxx")},
               {0x13, uint(1, 1)},
               {0x15, tc(9, 59, 30)},
               {0x16, tc(9, 59, 50)},
               {0x17, uint(1, 2)},
               {0x18, int64(25)},
               {0x19, boolean(false)},
               {0x1b, boolean(false)},
               {0x1e, uint(1, 1)},
               {0x20, date(2026, 12, 17)},
               {0x22, boolean(false)},
               {0x24, utf16("qc@example.org")},
               {0x25, utf16("+44 20 7946 0000")}};
    c.parts = std::move(parts);
    // These labels end up in the preface's list of documents, not in a track.
    c.documents = {label("060e2b34.04010101.0d010801.05010000"),
                   label("060e2b34.04010101.0d010801.05030000")};
    TextObject t;
    t.scheme = label("060e2b34.04010101.0d010801.04010000");
    // a programme document the installed AS-11 programme schema accepts
    t.text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Programme>"
        "<series_title>Series</series_title><programme_title>Новости</programme_title>"
        "<episode_title_number>Episode 1</episode_title_number><shim_name>UK DPP HD</shim_name>"
        "<shim_version>1.1</shim_version><audio_track_layout>3</audio_track_layout>"
        "<primary_audio_language>eng</primary_audio_language>"
        "<closed_captions_present>false</closed_captions_present>"
        "<production_number>P1</production_number><synopsis>" +
        synopsis +
        "</synopsis><originator>Post house</originator><copyright_year>2026</copyright_year>"
        "<three_d>false</three_d><pse_pass>1</pse_pass><pse_manufacturer>Maker</pse_manufacturer>"
        "<pse_version>1.0</pse_version><secondary_audio_language>zxx</secondary_audio_language>"
        "<tertiary_audio_language>zxx</tertiary_audio_language>"
        "<audio_loudness_standard>1</audio_loudness_standard>"
        "<line_up_start>09:59:30:00</line_up_start><ident_clock_start>09:59:50:00</"
        "ident_clock_start>"
        "<total_number_of_parts>1</total_number_of_parts>"
        "<total_programme_duration>00:00:01:00</total_programme_duration>"
        "<audio_description_present>false</audio_description_present>"
        "<open_captions_present>false</open_captions_present><signing_present>1</signing_present>"
        "<completion_date>2026-12-17</completion_date><contact_email>qc@example.org</contact_email>"
        "<contact_telephone_number>+44 20 7946 0000</contact_telephone_number></Programme>";
    c.texts.push_back(t);
    return c;
}

}  // namespace dmw
