// Test-only: adds AS-11 descriptive metadata, document identifiers and text objects to an MXF file
// made by ffmpeg. The header metadata grows; partition offsets and the RIP are rewritten so that
// the file stays consistent.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dmw {

using Bytes = std::vector<std::uint8_t>;
using Label = std::array<std::uint8_t, 16>;

// Item values as the file stores them.
Bytes utf16(const std::string& utf8);  // UTF-16 big-endian, no terminator
Bytes uint(std::uint64_t v, int width);
Bytes boolean(bool v);
Bytes rational(std::int32_t num, std::int32_t den);
Bytes version(int major, int minor);
Bytes int64(std::int64_t v);
Bytes date(int year, int month, int day);
Label label(const std::string& dotted);  // "060e2b34.04010101.0d010801.05010000"

struct Part {
    std::uint16_t number = 1, total = 1;
    std::int64_t duration = 0;    // edit units
    std::int64_t fillBefore = 0;  // edit units of filler before the part
};

struct TextObject {
    Label scheme{};
    std::string mime = "application/xml";
    std::string language = "en";
    std::string description;
    bool asUtf16 = false;
    std::string text;  // UTF-8; stored as UTF-16 when asUtf16
};

struct Content {
    std::vector<std::pair<int, Bytes>> core;   // AS-11 core items by their number
    std::vector<std::pair<int, Bytes>> ukDpp;  // UK DPP items by their number
    std::vector<Part> parts;                   // segmentation track
    std::int64_t fillAfter = 0;                // edit units of filler after the last part
    std::int32_t rateNum = 25, rateDen = 1;    // edit rate of the segmentation track
    std::vector<Label> documents;              // the Preface's conformance labels
    std::vector<TextObject> texts;
};

// Writes `in` with `content` added to its header metadata into `out`; throws std::runtime_error
// when `in` is not an MXF file this writer understands.
void addDescriptiveMetadata(const std::filesystem::path& in, const std::filesystem::path& out,
                            const Content& content);

}  // namespace dmw

namespace dmw {

// A UK DPP HD programme in one 25-frame file at 25 fps: core and UK DPP frameworks, parts as
// given, the AS-11 X2 document labels and a UTF-8 XML text object with the DPP scheme.
Content ukDppProgramme(const std::string& synopsis, std::vector<Part> parts);

}  // namespace dmw
