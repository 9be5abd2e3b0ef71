// One pass over an MXF file's KLV structure: partition packs, the random index pack, index
// table segments and the header metadata. Essence values are skipped, never read.
#pragma once

#include "HeaderMetadata.h"
#include "Klv.h"

#include <string>
#include <vector>

namespace mxf {

struct Partition {
    int kind = 0;    // 2 header, 3 body, 4 footer (byte 14 of the key)
    int status = 0;  // 1 open incomplete, 2 closed incomplete, 3 open complete, 4 closed complete
    std::uint16_t major = 0, minor = 0;
    std::uint32_t kag = 0;
    std::uint64_t thisPartition = 0, previousPartition = 0, footerPartition = 0;
    std::uint64_t headerByteCount = 0, indexByteCount = 0, bodyOffset = 0;
    std::uint32_t indexSid = 0, bodySid = 0;
    UL op;
    std::vector<UL> essenceContainers;
    std::uint64_t fileOffset = 0;  // where the pack was found
};

struct RipEntry {
    std::uint32_t bodySid = 0;
    std::uint64_t offset = 0;
};

struct IndexSegment {
    Rational editRate;
    std::int64_t startPosition = 0;
    std::int64_t duration = 0;
    std::uint32_t editUnitByteCount = 0;
    std::uint32_t indexSid = 0, bodySid = 0;
    std::uint32_t sliceCount = 0, posTableCount = 0;
    std::uint32_t deltaEntryCount = 0, indexEntryCount = 0;
    std::uint64_t fileOffset = 0;
};

class MxfFile {
  public:
    // Reads the structure; false when the file cannot be opened or is damaged. What was read
    // before the damage stays available.
    bool read(const std::string& path);

    std::uint64_t fileSize = 0;
    std::uint64_t runIn = 0;
    std::vector<Partition> partitions;
    std::vector<RipEntry> rip;
    bool ripPresent = false;
    std::vector<IndexSegment> indexSegments;
    HeaderMetadata metadata;
    std::uint64_t firstEssenceOffset = 0;  // 0 when no essence element was seen
    bool damaged = false;
    std::string problem;  // what stopped the reading, for the error stream

  private:
    void readPartitionPack(FileReader& f, const Klv& klv);
    void readIndexSegment(FileReader& f, const Klv& klv);
    void readRip(FileReader& f);
};

}  // namespace mxf
