// SDI capture files: frame sizes per standard and sample width, sample packing, refused heads,
// and replay of the frames without end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numeric>

#include "platform/CaptureFile.h"
#include "platform/SdiFormat.h"
#include "test_support.h"

namespace {

using namespace vontrix::platform;

// Capture codes are a numbering of their own and must go through ioStandardOfCaptureCode() before
// frameSamples() can use them; code 14, for example, is standard 68.
constexpr int k625 = 1;     // capture standard code of the 625-line standard
constexpr int k1080i = 16;  // 1080i at 50 fields

// Writes the bytes as given, without CaptureFileWriter, so a test can store heads that are damaged
// or have no frames. The stream closes on return, and the file can then be opened by a reader.
void writeRaw(const vt::fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Sample counts depend on the standard and on full or active frame, byte counts only on samples
// and width. For the full 625-line frame, 1080000 samples take 2160000 bytes at 16 bits, 1080000
// at 8 and 1080000 * 10 / 8 = 1350000 at 10.
TEST(CaptureFile, FrameSizesCountSamples) {
    const struct {
        int code;
        bool full;
        SampleWidth width;
        std::int64_t samples, bytes;
    } cases[] = {
        {k625, true, SampleWidth::Bits16, 1080000, 2160000},
        {k625, true, SampleWidth::Bits8, 1080000, 1080000},
        {k625, true, SampleWidth::Bits10, 1080000, 1350000},
        {k625, false, SampleWidth::Bits10, 829440, 1036800},
        {k625, false, SampleWidth::Bits16, 829440, 1658880},
        {2, true, SampleWidth::Bits16, 900900, 1801800},
        {k1080i, true, SampleWidth::Bits16, 5940000, 11880000},
        {k1080i, true, SampleWidth::Bits10, 5940000, 7425000},
        {13, false, SampleWidth::Bits8, 4147200, 4147200},
        {8, true, SampleWidth::Bits16, 2970000, 5940000},
        {19, true, SampleWidth::Bits16, 5940000, 11880000},
    };
    for (const auto& c : cases) {
        const int io = ioStandardOfCaptureCode(c.code);
        EXPECT_EQ(frameSamples(io, c.full), c.samples) << c.code;
        EXPECT_EQ(frameBytesOfSamples(c.samples, c.width), c.bytes) << c.code;
    }
    // 10-bit rounds up to whole 8-byte groups.
    EXPECT_EQ(frameBytesOfSamples(3, SampleWidth::Bits10), 8);
    // 7 samples are 70 bits, or 9 bytes, which takes a second group of 8; the 3 samples above are
    // 30 bits and fit in one.
    EXPECT_EQ(frameBytesOfSamples(7, SampleWidth::Bits10), 16);
    EXPECT_EQ(ioStandardOfCaptureCode(0), -1);
    EXPECT_EQ(ioStandardOfCaptureCode(22), -1);
    // Codes 14 and 15 map to 68 and 67, in falling order, so the mapping cannot be replaced by
    // adding an offset.
    EXPECT_EQ(ioStandardOfCaptureCode(14), 68);
    EXPECT_EQ(ioStandardOfCaptureCode(15), 67);
    // The -1 of an unknown code can be passed straight on and gives an empty frame.
    EXPECT_EQ(frameSamples(-1, true), 0);
    // Every row of the table: full frame at 16 bits is the row's bytes per frame.
    for (int i = 1; i < kSdiFormatCount; ++i) {
        // Row 0 is left out of this check; the loop starts at row 1.
        const SdiFormat& f = sdiFormat(i);
        EXPECT_EQ(frameSamples(f.outputCode, true) * 2, f.frameBytes) << i;
    }
}

TEST(CaptureFile, PackingRoundTripsTenBitValues) {
    // 1001 is no multiple of the group size on purpose of the check: 10010 bits fill 1252 bytes,
    // and 10-bit packing rounds that up to 1256, so a partly filled last group is covered.
    std::vector<std::uint16_t> words(1001);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>((i * 397 + 3) & 0x3FF);
    for (SampleWidth width : {SampleWidth::Bits16, SampleWidth::Bits10, SampleWidth::Bits8}) {
        std::vector<std::uint8_t> bytes;
        packSamples(words.data(), words.size(), width, bytes);
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()),
                  frameBytesOfSamples(static_cast<std::int64_t>(words.size()), width));
        // 0xFFFF cannot be a 10-bit value, so a sample that unpacking leaves untouched shows up in
        // the comparison.
        std::vector<std::uint16_t> back(words.size(), 0xFFFF);
        unpackSamples(bytes.data(), bytes.size(), width, back.data(), back.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            // 8-bit storage keeps the upper eight of the ten bits, so the lowest two come back as
            // 0: 0x3FF returns as 0x3FC.
            const std::uint16_t want = width == SampleWidth::Bits8 ? words[i] & 0x3FC : words[i];
            ASSERT_EQ(back[i], want) << static_cast<int>(width) << " sample " << i;
        }
        // Samples past the bytes given come back as 0, never from beyond the buffer.
        unpackSamples(bytes.data(), bytes.size() / 2, width, back.data(), back.size());
        // The last sample held 715, or 712 after 8 bits, from the full unpacking before, so a 0
        // here shows that it was written and not just skipped.
        EXPECT_EQ(back.back(), 0);
    }
    // 10-bit packing is lowest bit first: 0x3FF then 0 fill the first 10 bits.
    const std::uint16_t two[] = {0x3FF, 0x001};
    std::vector<std::uint8_t> bytes;
    packSamples(two, 2, SampleWidth::Bits10, bytes);
    EXPECT_EQ(bytes[0], 0xFF);
    // The top two bits of 0x3FF land in bits 0 and 1, and the second value, 1, starts at bit 2:
    // 0x03 | 0x04 = 0x07.
    EXPECT_EQ(bytes[1], 0x03 | 0x04);
}

// Every unusable head must give kCaptureInvalid, leave the reader closed and log exactly one line
// that holds the word in why.
TEST(CaptureFile, UnusableHeadsAreRefusedAndLogged) {
    vt::TempDir dir;
    auto head = [](int version, int code, std::uint16_t flags) {
        return encodeCaptureHead(CaptureHead{version, code, flags});
    };
    // The damaged heads start from a valid one and change a single thing, so the refusal can only
    // come from that change.
    std::vector<std::uint8_t> wrongMagic = head(1, k625, kCaptureFullFrame | kCapture16Bit);
    wrongMagic[0] = 'd';
    std::vector<std::uint8_t> badVersion = head(1, k625, kCaptureFullFrame | kCapture16Bit);
    badVersion[12] = 2;
    std::vector<std::uint8_t> cutHead = head(1, k625, kCaptureFullFrame | kCapture16Bit);
    cutHead.resize(20);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"empty", {}, "head"},
        {"magic", wrongMagic, "head"},
        {"version", badVersion, "version"},
        {"cut", cutHead, "cut"},
        {"standard0", head(1, 0, kCaptureFullFrame | kCapture16Bit), "standard 0"},
        {"standard22", head(0, 22, kCaptureFullFrame | kCapture16Bit), "standard 22"},
        {"compressed", head(1, k625, kCaptureFullFrame | kCapture10Bit | kCaptureCompressed),
         "compressed"},
    };
    for (const auto& c : cases) {
        const vt::fs::path file = dir / (std::string(c.name) + ".dtsdi");
        writeRaw(file, c.bytes);
        std::vector<std::string> log;
        // The sink refers to log, which is declared first and so outlives the reader.
        CaptureFileReader reader([&](std::string_view line) { log.emplace_back(line); });
        EXPECT_EQ(reader.open(file.string()), kCaptureInvalid) << c.name;
        EXPECT_FALSE(reader.isOpen()) << c.name;
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_NE(log[0].find(c.why), std::string::npos) << log[0];
        std::uint8_t buffer[64];
        // Starts at a value other than 0, so the check below proves that a failed read resets the
        // count.
        std::size_t count = 7;
        EXPECT_EQ(reader.readFrame(buffer, sizeof buffer, count), -1);
        EXPECT_EQ(count, 0u);
    }
    CaptureFileReader reader;  // no log sink: still refused
    EXPECT_EQ(reader.open((dir / "missing.dtsdi").string()), kCaptureInvalid);
}

TEST(CaptureFile, ReplayLoopsAndDropsACutLastFrame) {
    vt::TempDir dir;
    // 8-bit active-only 625 frames: small enough to write three whole ones and a cut one.
    for (int version : {0, 1}) {
        const CaptureHead head{version, k625, captureFlags(false, SampleWidth::Bits8)};
        // At 8 bits a sample is one byte, so this number, 829440, serves as sample count and as
        // byte count below.
        const auto samples = static_cast<std::size_t>(frameSamples(kIoStd625, false));
        const vt::fs::path file = dir / ("loop" + std::to_string(version) + ".dtsdi");
        {
            // The inner block ends the writer's life before the file is measured and read.
            CaptureFileWriter writer;
            ASSERT_TRUE(writer.open(file.string(), head));
            std::vector<std::uint16_t> words(samples);
            for (int frame = 0; frame < 3; ++frame) {
                // Packing to 8 bits drops the two lowest bits, so the shift by 2 makes the frames
                // arrive in the file as bytes 1, 2 and 3.
                std::fill(words.begin(), words.end(), static_cast<std::uint16_t>((frame + 1) << 2));
                ASSERT_TRUE(writer.writeFrame(words.data(), words.size()));
            }
            // Half a frame of a value no whole frame has: if replay ever returned it, 0xEE would
            // appear in seen.
            const std::vector<std::uint8_t> cut(samples / 2, 0xEE);
            ASSERT_TRUE(writer.writeBytes(cut.data(), cut.size()));
            ASSERT_TRUE(writer.close());
        }
        ASSERT_EQ(vt::fs::file_size(file), head.headBytes() + samples * 3 + samples / 2);

        CaptureFileReader reader;
        ASSERT_EQ(reader.open(file.string()), kIoStd625);
        EXPECT_EQ(reader.frameBytes(), 829440);
        // As the cases of the next test show, 0x20 goes with 8 bits, 0x02 with active-only frames
        // and 0x08 with the 625-line standard.
        EXPECT_EQ(reader.dataType(), 0x20u | 0x02u | 0x08u);
        std::vector<std::uint8_t> buffer(samples);
        std::size_t count = 0;
        // A buffer too small for a frame reads nothing.
        EXPECT_EQ(reader.readFrame(buffer.data(), samples - 1, count), -1);
        // Collects the first byte of each frame, or -1 for a failed read. It must begin with 1,
        // which also shows that the refused read above did not use up a frame.
        std::vector<int> seen;
        for (int read = 0; read < 9; ++read) {
            if (reader.readFrame(buffer.data(), buffer.size(), count) != 0) {
                seen.push_back(-1);
                continue;
            }
            ASSERT_EQ(count, samples);
            seen.push_back(buffer[0]);
            // First and last byte agree only if the buffer was filled from a single frame.
            EXPECT_EQ(buffer[samples - 1], buffer[0]);
        }
        // The end of the whole frames is reported once as -1, and the next read starts again at
        // frame 1; the cut frame is never delivered.
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, -1, 1, 2, 3, -1, 1})) << version;
    }
}

TEST(CaptureFile, HeadRoundTripsThroughTheReader) {
    vt::TempDir dir;
    const struct {
        int code;
        bool full;
        SampleWidth width;
        std::uint32_t dataType;
    } cases[] = {
        {k625, true, SampleWidth::Bits16, 0x80 | 0x01 | 0x08},
        {2, true, SampleWidth::Bits10, 0x40 | 0x01 | 0x10},
        {k1080i, false, SampleWidth::Bits8, 0x20 | 0x02},
    };
    for (const auto& c : cases) {
        const CaptureHead head{1, c.code, captureFlags(c.full, c.width)};
        const vt::fs::path file = dir / "head.dtsdi";
        // The file is only a head, so open() must succeed without any frame present. Each case
        // writes the same path again, which truncates the previous one.
        writeRaw(file, encodeCaptureHead(head));
        CaptureFileReader reader;
        ASSERT_EQ(reader.open(file.string()), ioStandardOfCaptureCode(c.code));
        EXPECT_EQ(reader.head().width(), c.width);
        EXPECT_EQ(reader.head().fullFrame(), c.full);
        EXPECT_EQ(reader.dataType(), c.dataType);
        std::uint8_t byte = 0;
        std::size_t count = 0;
        EXPECT_EQ(reader.readFrame(&byte, 1, count), -1);  // no frame at all
    }
}

}  // namespace
