// SDI capture files ("DekTec.dtsdi"): the head, frame sizes, sample packing, a reader that
// replays the frames without end, and a writer.
//
// Head: 12 bytes "DekTec.dtsdi", 1 byte version (0: 16-byte head, 1: 24-byte head), 1 byte
// video standard code (1..21), 16-bit little-endian flags, zero padding. Frames follow the head
// back to back, each of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vontrix::platform {

inline constexpr char kCaptureMagic[] = "DekTec.dtsdi";
inline constexpr std::size_t kCaptureMagicBytes = sizeof kCaptureMagic - 1;
// The library's "no valid input signal" code: a capture file that cannot be replayed.
inline constexpr int kCaptureInvalid = 51;

// Head flags.
inline constexpr std::uint16_t kCaptureFrameKindMask = 0x0003;  // value 1: full SDI frames
inline constexpr std::uint16_t kCaptureFullFrame = 0x0001;
inline constexpr std::uint16_t kCapture10Bit = 0x0080;
inline constexpr std::uint16_t kCapture16Bit = 0x0100;
inline constexpr std::uint16_t kCaptureCompressed = 0x0200;

enum class SampleWidth { Bits8 = 8, Bits10 = 10, Bits16 = 16 };

struct CaptureHead {
    int version = 1;   // 0: 16-byte head, 1: 24-byte head
    int standard = 0;  // video standard code 1..21
    std::uint16_t flags = kCaptureFullFrame | kCapture16Bit;

    bool fullFrame() const { return (flags & kCaptureFrameKindMask) == kCaptureFullFrame; }
    bool compressed() const { return flags & kCaptureCompressed; }
    SampleWidth width() const;
    int headBytes() const { return version == 0 ? 16 : 24; }
};

// The flags that describe full or active-only frames of a sample width.
std::uint16_t captureFlags(bool fullFrame, SampleWidth width);

// The kit's I/O-standard code of a capture file's standard code; -1 outside 1..21.
int ioStandardOfCaptureCode(int standardCode);

// The SDI data-type word of a head: sample width 0x80/0x40/0x20, full frame 0x01 or active
// video 0x02, and 0x10 (525 lines) or 0x08 (625 lines) for those standards.
std::uint32_t captureDataType(const CaptureHead& head, int ioStandard);

// Samples of one frame: every word of every line for full frames, else the active picture's
// words; 0 for an unknown code.
std::int64_t frameSamples(int ioStandard, bool fullFrame);

// Bytes those samples take in the file: 8-bit x1, 16-bit x2, 10-bit packed x10/8 (whole bytes)
// rounded up to a multiple of 8.
std::int64_t frameBytesOfSamples(std::int64_t samples, SampleWidth width);

// The 24 (version 1) or 16 (version 0) head bytes.
std::vector<std::uint8_t> encodeCaptureHead(const CaptureHead& head);

// Samples as the file stores them: 16-bit words little-endian, 10-bit values packed lowest bit
// first, or the 8 high bits of each 10-bit value. Bytes are appended to out, whose packed part
// is zero-padded to the frame size.
void packSamples(const std::uint16_t* words, std::size_t count, SampleWidth width,
                 std::vector<std::uint8_t>& out);

// The reverse: turns count samples of a frame into 16-bit words holding 10-bit values.
// Reads at most bytes; missing samples become 0.
void unpackSamples(const std::uint8_t* bytes, std::size_t byteCount, SampleWidth width,
                   std::uint16_t* words, std::size_t count);

using CaptureLog = std::function<void(std::string_view)>;

// Replays one capture file. Not thread-safe; one reader per read thread.
class CaptureFileReader {
  public:
    explicit CaptureFileReader(CaptureLog log = {});
    ~CaptureFileReader();
    CaptureFileReader(const CaptureFileReader&) = delete;
    CaptureFileReader& operator=(const CaptureFileReader&) = delete;

    // Opens the file and reads its head: the kit's I/O-standard code (above 0), or
    // kCaptureInvalid for a missing file, a bad head, an unknown standard or compressed frames,
    // with the reason logged.
    int open(const std::string& path);
    void close();
    bool isOpen() const { return m_file != nullptr; }

    // One frame into buffer: 0 with count = frameBytes(). -1 at the end of the file (a short
    // last frame included) or on a read error: the file is rewound so that the next call
    // delivers the first frame again.
    int readFrame(std::uint8_t* buffer, std::size_t capacity, std::size_t& count);

    const CaptureHead& head() const { return m_head; }
    int ioStandard() const { return m_ioStandard; }
    std::int64_t frameSamples() const { return m_frameSamples; }
    std::int64_t frameBytes() const { return m_frameBytes; }
    std::uint32_t dataType() const { return m_dataType; }

  private:
    int refuse(const std::string& path, std::string_view why);
    bool rewind();

    CaptureLog m_log;
    std::FILE* m_file = nullptr;
    CaptureHead m_head;
    int m_ioStandard = 0;
    std::int64_t m_frameSamples = 0;
    std::int64_t m_frameBytes = 0;
    std::uint32_t m_dataType = 0;
};

// Writes a capture file: the head, then whole frames.
class CaptureFileWriter {
  public:
    CaptureFileWriter() = default;
    ~CaptureFileWriter();
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    // False when the file cannot be made.
    bool open(const std::string& path, const CaptureHead& head);
    // Packs one frame of 16-bit words (frameSamples() of them) at the head's width.
    bool writeFrame(const std::uint16_t* words, std::size_t count);
    // Appends bytes as they are (a cut or damaged frame).
    bool writeBytes(const std::uint8_t* bytes, std::size_t count);
    // False when a write or the close failed.
    bool close();

  private:
    std::FILE* m_file = nullptr;
    CaptureHead m_head;
    std::vector<std::uint8_t> m_packed;
    bool m_failed = false;
};

}  // namespace vontrix::platform
