// Keys and labels of SMPTE ST 377-1 and the essence mappings this tool names.
#pragma once

#include "Klv.h"

#include <string>

namespace mxf {

namespace labels {
inline const UL PartitionPack = UL::of({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1});
inline const UL PrimerPack = UL::of({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 5, 1, 0});
inline const UL Rip = UL::of({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 0x11, 1, 0});
inline const UL IndexSegment =
    UL::of({6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0d, 1, 2, 1, 1, 0x10, 1, 0});

// A local set key 06.0e.2b.34.02.53.01.01 followed by eight bytes.
constexpr UL dmSet(std::initializer_list<int> tail) {
    UL u{};
    const int head[] = {6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1};
    for (int i = 0; i < 8; ++i) u.b[i] = static_cast<std::uint8_t>(head[i]);
    int i = 8;
    for (int v : tail) u.b[i++] = static_cast<std::uint8_t>(v);
    return u;
}
// Structural and descriptive sets: 06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.XX.YY
constexpr UL set(int x, int y) { return dmSet({0x0d, 1, 1, 1, 1, 1, x, y}); }
inline const UL Preface = set(0x2f, 0);
inline const UL Identification = set(0x30, 0);
inline const UL ContentStorage = set(0x18, 0);
inline const UL EssenceContainerData = set(0x23, 0);
inline const UL MaterialPackage = set(0x36, 0);
inline const UL SourcePackage = set(0x37, 0);
inline const UL TimelineTrack = set(0x3b, 0);
inline const UL Sequence = set(0x0f, 0);
inline const UL SourceClip = set(0x11, 0);
inline const UL TimecodeComponent = set(0x14, 0);
inline const UL DMSegment = set(0x41, 0);
inline const UL MultipleDescriptor = set(0x44, 0);
inline const UL CdciDescriptor = set(0x28, 0);
inline const UL RgbaDescriptor = set(0x29, 0);
inline const UL MpegVideoDescriptor = set(0x51, 0);
inline const UL SoundDescriptor = set(0x42, 0);
inline const UL WaveDescriptor = set(0x48, 0);
inline const UL Aes3Descriptor = set(0x47, 0);
inline const UL AudioChannelLabel = set(0x6b, 0);
inline const UL SoundfieldGroupLabel = set(0x6c, 0);
inline const UL GroupOfSoundfieldGroupsLabel = set(0x6d, 0);

// Items that carry dynamic local tags (their ULs come from the primer pack).
inline const UL SubDescriptors =
    UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 9, 6, 1, 1, 4, 6, 0x10, 0, 0});
inline const UL McaLabelDictionaryId =
    UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 0x0e, 1, 3, 7, 1, 1, 0, 0, 0});
inline const UL McaTagSymbol = UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 0x0e, 1, 3, 7, 1, 2, 0, 0, 0});
inline const UL McaTagName = UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 0x0e, 1, 3, 7, 1, 3, 0, 0, 0});
inline const UL McaChannelId =
    UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 0x0e, 1, 3, 4, 0x0a, 0, 0, 0, 0});
inline const UL RfcLanguage =
    UL::of({6, 0x0e, 0x2b, 0x34, 1, 1, 1, 0x0d, 3, 1, 1, 2, 3, 0x15, 0, 0});

// Descriptive metadata: the filler between segments and the frameworks this tool prints.
inline const UL Filler = set(0x09, 0);
// Data definition of descriptive metadata tracks and segments.
inline const UL DmDataDefinition =
    UL::of({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 1, 1, 3, 2, 1, 0x10, 0, 0, 0});
// AMWA AS-11 core and segmentation frameworks; their items are 0d.01.07.01.0b.KK.01.NN
inline const UL As11CoreFramework = dmSet({0x0d, 1, 7, 1, 0x0b, 1, 1, 0});
inline const UL As11SegmentationFramework = dmSet({0x0d, 1, 7, 1, 0x0b, 2, 1, 0});
// UK DPP framework (DPP registered labels); its items are 0d.0c.01.01.01.01.NN.00
inline const UL UkDppFramework = dmSet({0x0d, 0x0c, 1, 1, 1, 1, 0, 0});
// Text-based descriptive metadata: the framework and the objects that carry the text
inline const UL TextBasedFramework = dmSet({0x0d, 1, 4, 1, 4, 1, 1, 0});
inline const UL GenericStreamTextSet = dmSet({0x0d, 1, 4, 1, 4, 2, 1, 0});
inline const UL Utf8TextSet = dmSet({0x0d, 1, 4, 1, 4, 2, 2, 0});
inline const UL Utf16TextSet = dmSet({0x0d, 1, 4, 1, 4, 2, 3, 0});

// An item label 06.0e.2b.34.01.01.01.VV followed by eight bytes.
constexpr UL item(int version, std::initializer_list<int> tail) {
    UL u{};
    const int head[] = {6, 0x0e, 0x2b, 0x34, 1, 1, 1};
    for (int i = 0; i < 7; ++i) u.b[i] = static_cast<std::uint8_t>(head[i]);
    u.b[7] = static_cast<std::uint8_t>(version);
    int i = 8;
    for (int v : tail) u.b[i++] = static_cast<std::uint8_t>(v);
    return u;
}
constexpr UL as11CoreItem(int n) { return item(1, {0x0d, 1, 7, 1, 0x0b, 1, 1, n}); }
constexpr UL as11SegmentationItem(int n) { return item(1, {0x0d, 1, 7, 1, 0x0b, 2, 1, n}); }
constexpr UL ukDppItem(int n) { return item(1, {0x0d, 0x0c, 1, 1, 1, 1, n, 0}); }
inline const UL TextBasedObject = item(0x0c, {6, 1, 1, 4, 5, 0x41, 1, 0});
inline const UL TextPayloadScheme = item(0x0c, {4, 6, 8, 6, 0, 0, 0, 0});
inline const UL TextMimeType = item(0x0c, {4, 9, 2, 2, 0, 0, 0, 0});
inline const UL TextLanguage = item(0x0d, {3, 1, 1, 2, 2, 0x14, 0, 0});
inline const UL TextDescription = item(0x0c, {3, 2, 1, 6, 3, 2, 0, 0});
inline const UL TextGenericStreamSid = item(0x0c, {1, 3, 4, 8, 0, 0, 0, 0});
inline const UL Utf8TextData = item(0x0d, {3, 1, 2, 0x20, 3, 1, 0, 0});
inline const UL Utf16TextData = item(0x0d, {3, 1, 2, 0x20, 3, 2, 0, 0});
// Preface: the labels of the documents the file conforms to
inline const UL ConformsToDocuments = item(0x0e, {1, 2, 2, 0x10, 3, 1, 0, 0});
}  // namespace labels

bool isFill(const UL& key);
bool isPartitionPack(const UL& key);
// Partition packs, primer, index segments, RIP: 06.0e.2b.34.02.xx.01.01.0d.01.02.01.01
bool isStructural(const UL& key);
// Keys of essence, system and data items inside a generic container.
bool isEssenceElement(const UL& key);

enum class Kind { Picture, Sound, Timecode, Data, Other };
Kind kindOf(const UL& dataDefinition);
bool isDescriptiveMetadata(const UL& dataDefinition);
const char* kindName(Kind k);

// "OP1A", "OP2B", "OPAtom"; empty for other labels.
std::string opName(const UL& op);
bool isOpLabel(const UL& op);

struct EssenceMapping {
    std::string type;  // essence type name, "unknown" when not known here
    bool frameWrapped = false;
};
// Names the essence of a track from its container label, coding label and picture size.
EssenceMapping essenceMapping(const UL& container, const UL* coding, Kind kind,
                              std::uint32_t storedWidth, int frameLayout);

}  // namespace mxf
