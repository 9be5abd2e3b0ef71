/*
 * Finds the header partition pack, then walks the file from one KLV item to the next, collecting
 * partitions, index segments and the first essence offset. The RIP is read before the walk, from
 * the file's end, and the header metadata after it, once the walk has shown which partition holds
 * the best copy. Damage sets a flag and a message but keeps what was gathered, so callers can
 * report on a partial file. Results are appended and flags are not reset, so read expects a fresh
 * object.
 */
#include "MxfFile.h"

#include "Labels.h"

#include <cstdint>
#include <cstring>

namespace mxf {

namespace {
constexpr std::uint64_t kMaxRunIn = 65536;  // ST 377-1: a run-in is shorter than 64 KiB
}

bool MxfFile::read(const std::string& path) {
    FileReader f(path);
    if (!f.isOpen()) {
        damaged = true;
        problem = "cannot open the file";
        return false;
    }
    fileSize = f.size();

    // The header partition pack starts the file, after an optional run-in.
    std::uint8_t buf[4096];
    bool found = false;
    // Blocks overlap by 15 bytes so that a 16-byte key crossing a block edge is still seen whole:
    // the first full block tests keys starting at 0 to 4080, and the second block starts at 4081.
    for (std::uint64_t at = 0; at < kMaxRunIn && at < fileSize && !found;) {
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(sizeof buf, fileSize - at));
        if (!f.read(at, buf, n)) break;
        for (size_t i = 0; i + 16 <= n; ++i) {
            if (std::memcmp(buf + i, labels::PartitionPack.b.data(), 13) == 0 &&
                isPartitionPack(UL::from(buf + i))) {
                runIn = at + i;
                found = true;
                break;
            }
        }
        if (n < 16) break;
        at += n - 15;
    }
    if (!found) {
        damaged = true;
        problem = "no header partition pack";
        return false;
    }

    readRip(f);

    size_t metadataPartition = SIZE_MAX;  // index into partitions
    std::uint64_t metadataStart = 0;
    std::uint64_t pos = runIn;
    while (pos < fileSize) {
        Klv klv;
        // An end before pos means the length wrapped around, and one past the file size means the
        // value is cut; either way the next key cannot be located.
        if (!f.klvAt(pos, klv) || klv.end() < pos || klv.end() > fileSize) {
            damaged = true;
            problem = "cut or malformed KLV at offset " + std::to_string(pos);
            break;
        }
        const UL& key = klv.key;
        if (isPartitionPack(key)) {
            readPartitionPack(f, klv);
            // Tested before partitions.back(), since a pack that failed to parse adds no entry and
            // the list may be empty.
            if (damaged) break;
            const Partition& p = partitions.back();
            // Header metadata follows the pack (after fill); a closed header wins, else the
            // footer's, else the first found.
            std::uint64_t next = klv.end();
            Klv k2;
            while (f.klvAt(next, k2) && isFill(k2.key) && k2.end() > next) next = k2.end();
            if (p.headerByteCount > 0 && f.klvAt(next, k2) && k2.key.matches(labels::PrimerPack)) {
                // Odd status values are open and even ones closed. With a header of status 1 and a
                // footer of status 4 the footer replaces it; once a closed one is held, later ones
                // do not.
                bool better = metadataPartition == SIZE_MAX ||
                              (partitions[metadataPartition].status % 2 != 0 && p.status % 2 == 0);
                if (better) {
                    metadataPartition = partitions.size() - 1;
                    metadataStart = next;
                }
            }
        } else if (key.matches(labels::IndexSegment)) {
            readIndexSegment(f, klv);
        } else if (key.matches(labels::Rip)) {
            // read separately from the file's end
        } else if (isEssenceElement(key) && firstEssenceOffset == 0) {
            firstEssenceOffset = klv.offset;
        }
        pos = klv.end();
    }

    if (metadataPartition != SIZE_MAX) {
        // Counted from the primer (some writers count from the pack end: the read stops early).
        if (!metadata.read(f, metadataStart, partitions[metadataPartition].headerByteCount)) {
            damaged = true;
            if (problem.empty()) problem = "damaged header metadata";
        }
    }
    return !damaged;
}

// Fills a local Partition in the order of the pack's fields and appends it once they are read, so
// a ShortValue part-way leaves no half-filled entry.
void MxfFile::readPartitionPack(FileReader& f, const Klv& klv) {
    Bytes v;
    if (!f.value(klv, v, 1 << 20)) {
        damaged = true;
        problem = "cut partition pack";
        return;
    }
    try {
        Cursor c(v);
        Partition p;
        p.kind = klv.key.b[13];
        p.status = klv.key.b[14];
        p.major = static_cast<std::uint16_t>(c.u(2));
        p.minor = static_cast<std::uint16_t>(c.u(2));
        p.kag = static_cast<std::uint32_t>(c.u(4));
        p.thisPartition = c.u(8);
        p.previousPartition = c.u(8);
        p.footerPartition = c.u(8);
        p.headerByteCount = c.u(8);
        p.indexByteCount = c.u(8);
        p.indexSid = static_cast<std::uint32_t>(c.u(4));
        p.bodyOffset = c.u(8);
        p.bodySid = static_cast<std::uint32_t>(c.u(4));
        p.op = c.ul();
        std::uint64_t count = c.u(4), size = c.u(4);
        if (size == 16)
            for (std::uint64_t i = 0; i < count && c.left() >= 16; ++i)
                p.essenceContainers.push_back(c.ul());
        p.fileOffset = klv.offset;
        partitions.push_back(p);
    } catch (const ShortValue&) {
        damaged = true;
        problem = "short partition pack";
    }
}

void MxfFile::readIndexSegment(FileReader& f, const Klv& klv) {
    Bytes v;
    if (!f.value(klv, v)) {
        damaged = true;
        problem = "cut index table segment";
        return;
    }
    IndexSegment s;
    s.fileOffset = klv.offset;
    try {
        Cursor c(v);
        while (c.left() >= 4) {
            auto tag = static_cast<std::uint16_t>(c.u(2));
            auto len = static_cast<size_t>(c.u(2));
            if (c.left() < len) throw ShortValue{};
            // A cursor over this item alone makes a too short value throw instead of reading into
            // the next tag. The outer cursor then skips the declared length, whatever the case
            // consumed, which also passes over unknown tags.
            Cursor item(c.here(), len);
            switch (tag) {
                case 0x3f0b:
                    s.editRate.num = static_cast<std::int32_t>(item.u(4));
                    s.editRate.den = static_cast<std::int32_t>(item.u(4));
                    break;
                case 0x3f0c:
                    s.startPosition = item.s64();
                    break;
                case 0x3f0d:
                    s.duration = item.s64();
                    break;
                case 0x3f05:
                    s.editUnitByteCount = static_cast<std::uint32_t>(item.u(4));
                    break;
                case 0x3f06:
                    s.indexSid = static_cast<std::uint32_t>(item.u(4));
                    break;
                case 0x3f07:
                    s.bodySid = static_cast<std::uint32_t>(item.u(4));
                    break;
                case 0x3f08:
                    s.sliceCount = static_cast<std::uint32_t>(item.u(1));
                    break;
                case 0x3f0e:
                    s.posTableCount = static_cast<std::uint32_t>(item.u(1));
                    break;
                case 0x3f09:
                    s.deltaEntryCount = static_cast<std::uint32_t>(item.u(4));
                    break;
                case 0x3f0a:
                    s.indexEntryCount = static_cast<std::uint32_t>(item.u(4));
                    break;
                default:
                    break;
            }
            c.skip(len);
        }
        indexSegments.push_back(s);
    } catch (const ShortValue&) {
        damaged = true;
        problem = "short index table segment";
    }
}

// Uses the last four bytes as the length of the whole RIP, steps back by it and accepts the item
// when key and end both agree. A missing or inconsistent RIP just leaves ripPresent false and does
// not count as damage.
void MxfFile::readRip(FileReader& f) {
    std::uint8_t tail[4];
    if (fileSize < 4 + 17 || !f.read(fileSize - 4, tail, 4)) return;
    std::uint64_t length =
        (std::uint64_t(tail[0]) << 24) | (tail[1] << 16) | (tail[2] << 8) | tail[3];
    if (length < 20 || length > fileSize) return;
    Klv klv;
    if (!f.klvAt(fileSize - length, klv) || !klv.key.matches(labels::Rip) || klv.end() != fileSize)
        return;
    Bytes v;
    if (!f.value(klv, v)) return;
    Cursor c(v);
    try {
        // An entry takes 12 bytes and the trailing length 4, so the loop stops with the length
        // left over: a value of 28 bytes gives two entries (28, 16, then 4 left).
        while (c.left() >= 12 + 4) {
            RipEntry e;
            e.bodySid = static_cast<std::uint32_t>(c.u(4));
            e.offset = c.u(8);
            rip.push_back(e);
        }
        ripPresent = true;
    } catch (const ShortValue&) {}
}

}  // namespace mxf
