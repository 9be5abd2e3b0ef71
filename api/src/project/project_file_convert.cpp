// Conversion of slot images written by earlier releases into the current slot layout. Each step
// copies blocks of bytes unchanged; what a layout does not carry keeps the destination's bytes.
#include "project/project_file.h"

#include <cstring>

namespace vontrix::project {

namespace {

struct Block {
    size_t to;
    size_t length;
    size_t from;
};

void copyBlocks(uint8_t* dst, const uint8_t* src, const Block* blocks, size_t count) {
    for (size_t i = 0; i < count; ++i)
        std::memcpy(dst + blocks[i].to, src + blocks[i].from, blocks[i].length);
}

// Version 3 into the current layout: the project info's input path was 512 characters there.
constexpr Block kVersion3[] = {
    {0, 196, 0},           // key; project info +0..+156
    {200, 1076, 200},      // project info +160..+1236
    {4348, 45996, 1276},   // info from the format name on; decoding options; input path
    {53928, 1536, 47272},  // output folder, video and audio result-file names
};

// Version 2 into the current layout.
constexpr Block kVersion2[] = {
    {0, 40, 0},            // key
    {40, 156, 124136},     // project info +0..+156
    {200, 1076, 124296},   // project info +160..+1236
    {4348, 9660, 125372},  // project info from the format name on
    {14008, 35824, 2688},  // decoding options
    {49832, 512, 40},      // input path, first 256 characters
    {53928, 1536, 552},    // output folder, video and audio result-file names
};

// Older bodies into a version-2 image; the four columns differ only in their source offsets.
struct OlderLayout {
    size_t options_from;  // decoding options +0
    size_t tail_from;     // decoding options +35540 (the 128 setting words are missing)
    size_t info_from;     // project info +0
};

void convertOlder(const uint8_t* body, uint8_t* v2, const OlderLayout& l) {
    const Block blocks[] = {
        {0, 40, 0},                          // key
        {40, 1536, 40},                      // input, output folder, video result name
        {2688, 35412, l.options_from},       // decoding options +0..+35412
        {38228, 8, l.tail_from},             // decoding options +35540..+35548
        {38240, 220, l.tail_from + 12},      // decoding options +35552..+35772
        {38464, 48, l.tail_from + 236},      // decoding options +35776..+35824
        {124136, 156, l.info_from},          // project info +0..+156
        {124296, 10736, l.info_from + 160},  // project info +160..end
    };
    copyBlocks(v2, body, blocks, std::size(blocks));
    std::memset(v2 + 38100, 0, 128);  // setting words absent in these layouts
}

}  // namespace

void convertProjectV3(const uint8_t* body, uint8_t* slotImage) {
    copyBlocks(slotImage, body, kVersion3, std::size(kVersion3));
}

void convertProjectV2(const uint8_t* v2, uint8_t* slotImage) {
    copyBlocks(slotImage, v2, kVersion2, std::size(kVersion2));
}

void convertProjectV1(const uint8_t* body, uint8_t* v2) {
    convertOlder(body, v2, {2688, 38100, 128424});
}
void convertProjectV0(const uint8_t* body, uint8_t* v2) {
    convertOlder(body, v2, {2688, 38100, 123856});
}
void convertProjectHeaderless(const uint8_t* body, uint8_t* v2) {
    convertOlder(body, v2, {2688, 38100, 136352});
}
void convertProjectShort(const uint8_t* body, uint8_t* v2) {
    convertOlder(body, v2, {2664, 38204, 124088});
}

}  // namespace vontrix::project
