/*
 * Converts video frames between 16-bit sample words and a capture file: a short head followed by
 * equally sized frames of 8, 10 or 16 bits per sample. The head's standard, flags and width alone
 * determine the frame size, through frameSamples and frameBytesOfSamples, so the file stores no
 * frame length or count. The writer needs open, then writeFrame calls, then close; it packs each
 * frame before writing. The reader's open must succeed before readFrame, which hands out the
 * packed bytes as stored; unpackSamples turns them back into words.
 */
#include "platform/CaptureFile.h"

#include <cerrno>
#include <cstring>

#include "platform/SdiFormat.h"

namespace vontrix::platform {
namespace {

// Limit of the single head read in open(); a head whose headBytes() is larger would be refused as
// cut short.
constexpr int kMaxHeadBytes = 24;

// Capture standard codes 1..21 in order.
constexpr int kIoStandardOfCode[] = {83, 82, 74, 75, 76, 77, 78, 79, 80, 81, 64,
                                     65, 66, 68, 67, 61, 62, 63, 50, 52, 54};

}  // namespace

// The 16-bit flag wins when both width flags are set; neither flag means 8 bits.
SampleWidth CaptureHead::width() const {
    if (flags & kCapture16Bit) return SampleWidth::Bits16;
    if (flags & kCapture10Bit) return SampleWidth::Bits10;
    return SampleWidth::Bits8;
}

std::uint16_t captureFlags(bool fullFrame, SampleWidth width) {
    std::uint16_t flags = fullFrame ? kCaptureFullFrame : 2;
    if (width == SampleWidth::Bits16) flags |= kCapture16Bit;
    if (width == SampleWidth::Bits10) flags |= kCapture10Bit;
    return flags;
}

// Codes count from 1, so code 1 gives entry 0 (83) and code 21 the last (54); 0 or 22 gives -1.
int ioStandardOfCaptureCode(int standardCode) {
    if (standardCode < 1 || standardCode > 21) return -1;
    return kIoStandardOfCode[standardCode - 1];
}

// Combines one width bit, one frame-kind bit and, for the two SD standards only, a standard bit. A
// full 10-bit frame of standard 83 gives 0x40 | 0x01 | 0x08 = 0x49.
std::uint32_t captureDataType(const CaptureHead& head, int ioStandard) {
    std::uint32_t type = 0x20;
    if (head.width() == SampleWidth::Bits16) type = 0x80;
    if (head.width() == SampleWidth::Bits10) type = 0x40;
    type |= head.fullFrame() ? 0x01 : 0x02;
    if (ioStandard == kIoStd525) type |= 0x10;
    if (ioStandard == kIoStd625) type |= 0x08;
    return type;
}

// Counts 16-bit words, not pixels: activeWidth() halves the words of a line, so the active-picture
// case doubles it again. An unknown standard gives 0, which open() refuses.
std::int64_t frameSamples(int ioStandard, bool fullFrame) {
    const SdiFormat* f = sdiFormatOfIoStandard(ioStandard);
    if (!f) return 0;
    if (fullFrame) return std::int64_t{f->wordsPerLine} * f->totalLines();
    return std::int64_t{f->activeWidth()} * 2 * f->activeLines;
}

std::int64_t frameBytesOfSamples(std::int64_t samples, SampleWidth width) {
    switch (width) {
        case SampleWidth::Bits8:
            return samples;
        case SampleWidth::Bits16:
            return samples * 2;
        // Whole bytes first, so a count not divisible by 4 keeps its last bits.
        case SampleWidth::Bits10:
            // Rounds up to bytes, then to a multiple of 8: 13 samples are 130 bits, so 17 bytes,
            // padded to 24.
            return ((samples * 10 + 7) / 8 + 7) / 8 * 8;
    }
    return 0;
}

std::vector<std::uint8_t> encodeCaptureHead(const CaptureHead& head) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(head.headBytes()), 0);
    std::memcpy(bytes.data(), kCaptureMagic, kCaptureMagicBytes);
    bytes[12] = static_cast<std::uint8_t>(head.version);
    bytes[13] = static_cast<std::uint8_t>(head.standard);
    bytes[14] = static_cast<std::uint8_t>(head.flags & 0xFF);
    // Low byte first, matching how open() reassembles the flags on a host of either byte order.
    bytes[15] = static_cast<std::uint8_t>(head.flags >> 8);
    return bytes;
}

void packSamples(const std::uint16_t* words, std::size_t count, SampleWidth width,
                 std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    const auto bytes =
        static_cast<std::size_t>(frameBytesOfSamples(static_cast<std::int64_t>(count), width));
    // The zero fill is required: the 10-bit case ORs its bits into these bytes, and the padding
    // stays zero.
    out.resize(start + bytes, 0);
    std::uint8_t* dst = out.data() + start;
    switch (width) {
        case SampleWidth::Bits16:
            for (std::size_t i = 0; i < count; ++i) {
                dst[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
                dst[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
            }
            break;
        case SampleWidth::Bits8:
            for (std::size_t i = 0; i < count; ++i)
                dst[i] = static_cast<std::uint8_t>((words[i] & 0x3FF) >> 2);
            break;
        // Samples are laid end to end from the lowest bit. Sample 1 starts at bit 10, so it is
        // shifted by 2 and fills the upper six bits of byte 1 and the lower four of byte 2. The
        // shift is at most 6, so two bytes always hold a sample.
        case SampleWidth::Bits10:
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t bit = i * 10;
                const unsigned value = (words[i] & 0x3FFu) << (bit % 8);
                dst[bit / 8] |= static_cast<std::uint8_t>(value & 0xFF);
                dst[bit / 8 + 1] |= static_cast<std::uint8_t>(value >> 8);
            }
            break;
    }
}

// Always fills count words; samples whose bytes lie beyond byteCount become 0. The 8-bit form lost
// its two low bits in packing, so 0x3FF comes back as 0x3FC.
void unpackSamples(const std::uint8_t* bytes, std::size_t byteCount, SampleWidth width,
                   std::uint16_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t value = 0;
        switch (width) {
            case SampleWidth::Bits16:
                if (2 * i + 1 < byteCount)
                    value = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
                break;
            case SampleWidth::Bits8:
                if (i < byteCount) value = static_cast<std::uint16_t>(bytes[i] << 2);
                break;
            case SampleWidth::Bits10: {
                const std::size_t bit = i * 10;
                if (bit / 8 + 1 < byteCount)
                    value = static_cast<std::uint16_t>(
                        ((bytes[bit / 8] | bytes[bit / 8 + 1] << 8) >> (bit % 8)) & 0x3FF);
                break;
            }
        }
        words[i] = value;
    }
}

CaptureFileReader::CaptureFileReader(CaptureLog log) : m_log(std::move(log)) {}

CaptureFileReader::~CaptureFileReader() { close(); }

void CaptureFileReader::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

// Shared failure exit of open(): the zeroed frame size makes a later readFrame return -1.
int CaptureFileReader::refuse(const std::string& path, std::string_view why) {
    close();
    m_ioStandard = 0;
    m_frameSamples = m_frameBytes = 0;
    if (m_log) {
        std::string line = "capture file ";
        line += path;
        line += ": ";
        line += why;
        m_log(line);
    }
    return kCaptureInvalid;
}

int CaptureFileReader::open(const std::string& path) {
    close();
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) return refuse(path, std::strerror(errno));

    std::uint8_t head[kMaxHeadBytes] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, m_file);
    if (got < 16 || std::memcmp(head, kCaptureMagic, kCaptureMagicBytes) != 0)
        return refuse(path, "not a capture file head");
    if (head[12] > 1) return refuse(path, "unknown head version " + std::to_string(head[12]));
    m_head.version = head[12];
    m_head.standard = head[13];
    m_head.flags = static_cast<std::uint16_t>(head[14] | head[15] << 8);
    // Checked only after m_head is filled, because headBytes() is asked of the parsed head.
    if (static_cast<int>(got) < m_head.headBytes()) return refuse(path, "head cut short");
    if (m_head.compressed()) return refuse(path, "compressed frames are not supported");

    m_ioStandard = ioStandardOfCaptureCode(m_head.standard);
    m_frameSamples = platform::frameSamples(m_ioStandard, m_head.fullFrame());
    if (m_ioStandard < 0 || m_frameSamples <= 0)
        return refuse(path, "unknown video standard " + std::to_string(m_head.standard));
    m_frameBytes = frameBytesOfSamples(m_frameSamples, m_head.width());
    m_dataType = captureDataType(m_head, m_ioStandard);
    if (!rewind()) return refuse(path, std::strerror(errno));
    return m_ioStandard;
}

// Seeks to the first frame, past any frame bytes open() read along with the head. Needs an open
// file.
bool CaptureFileReader::rewind() { return std::fseek(m_file, m_head.headBytes(), SEEK_SET) == 0; }

int CaptureFileReader::readFrame(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) {
    count = 0;
    if (!m_file || m_frameBytes <= 0 || static_cast<std::uint64_t>(m_frameBytes) > capacity)
        return -1;
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(m_frameBytes), m_file);
    // A partial last frame is dropped and the file starts over, so the caller gets -1 once and the
    // next call returns the first frame again.
    if (got < static_cast<std::size_t>(m_frameBytes)) {
        std::clearerr(m_file);
        rewind();
        return -1;
    }
    count = got;
    return 0;
}

CaptureFileWriter::~CaptureFileWriter() { close(); }

bool CaptureFileWriter::open(const std::string& path, const CaptureHead& head) {
    close();
    m_failed = false;
    m_head = head;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return false;
    const std::vector<std::uint8_t> bytes = encodeCaptureHead(head);
    return writeBytes(bytes.data(), bytes.size());
}

// The count must match frameSamples() for the head's standard and frame kind, since the reader
// finds frame boundaries from those alone.
bool CaptureFileWriter::writeFrame(const std::uint16_t* words, std::size_t count) {
    m_packed.clear();
    packSamples(words, count, m_head.width(), m_packed);
    return writeBytes(m_packed.data(), m_packed.size());
}

// A failure sticks until the next open(), so checking the result of close() covers every earlier
// write.
bool CaptureFileWriter::writeBytes(const std::uint8_t* bytes, std::size_t count) {
    if (!m_file || std::fwrite(bytes, 1, count, m_file) != count) m_failed = true;
    return !m_failed;
}

bool CaptureFileWriter::close() {
    if (!m_file) return !m_failed;
    // Buffered data may only reach the disk here, so a failed fclose counts as a failed write.
    if (std::fclose(m_file) != 0) m_failed = true;
    m_file = nullptr;
    return !m_failed;
}

}  // namespace vontrix::platform
