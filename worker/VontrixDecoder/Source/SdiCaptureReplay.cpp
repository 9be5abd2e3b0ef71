/*
 * Feeds frames stored in a capture file through the same path as received ones. ReadDtSdiFile
 * opens the file, checks that its frames fit and have a known format, and prepares the base class.
 * ReadSdiFrame then has ReadDtSdiFrame unpack one frame into the raw buffer and passes it to
 * Deliver. Without an open file, reads return -1.
 */
#include "SdiCaptureReplay.h"

#include <new>

#include "WorkerDecoder.h"
#include "platform/SdiFormat.h"

using namespace vontrix;

SdiCaptureReplay::SdiCaptureReplay()
    : m_reader([](std::string_view line) {
          WorkerLog("%.*s", static_cast<int>(line.size()), line.data());
      }) {}

int SdiCaptureReplay::ReadDtSdiFile(const std::string& path) {
    Forget();
    const int io = m_reader.open(path);
    if (io == platform::kCaptureInvalid) return io;
    // Bytes are checked against m_fileFrame and samples against the raw buffer, which holds
    // kBufferBytes / 2 words of 16 bits. The casts turn a negative size into a huge one, so it is
    // refused too.
    if (static_cast<std::uint64_t>(m_reader.frameBytes()) > kBufferBytes ||
        static_cast<std::uint64_t>(m_reader.frameSamples()) > kBufferBytes / 2) {
        WorkerLog("capture file %s: frames of %lld bytes are too large", path.c_str(),
                  static_cast<long long>(m_reader.frameBytes()));
        m_reader.close();
        return platform::kCaptureInvalid;
    }
    // The 1080p rates 50 to 60 have no row the capture can convert with.
    const int format = platform::sdiFormatOfDetectedCode(io);
    if (format == 0 || !m_reader.head().fullFrame()) {
        WorkerLog("capture file %s: no SDI picture format for I/O standard %d (%s frames)",
                  path.c_str(), io, m_reader.head().fullFrame() ? "full" : "active-video");
        m_reader.close();
        return platform::kCaptureInvalid;
    }
    try {
        // Kept for later files: its size does not depend on the format.
        if (!m_fileFrame)
            m_fileFrame = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
    } catch (const std::bad_alloc&) {
        // left without a buffer: refused below
    }
    if (!m_fileFrame || Prepare(format) != 0) {
        WorkerLog("capture file %s: no memory for the capture buffers", path.c_str());
        m_reader.close();
        return platform::kCaptureInvalid;
    }
    WorkerLog("DTSDI => AutoDetectSdiFormat: SdiSubValue=%d", io);
    return io;
}

int SdiCaptureReplay::ReadDtSdiFrame() {
    if (!m_reader.isOpen()) return -1;
    std::size_t count = 0;
    // The end of the file also gives -1, so a looping caller sees one failed read before the first
    // frame returns.
    if (m_reader.readFrame(m_fileFrame.get(), kBufferBytes, count) != 0) return -1;
    platform::unpackSamples(m_fileFrame.get(), count, m_reader.head().width(), raw(),
                            static_cast<std::size_t>(m_reader.frameSamples()));
    return 0;
}

int SdiCaptureReplay::ReadSdiFrame(int* bytes) {
    *bytes = 0;
    if (ReadDtSdiFrame() != 0) return -1;
    return Deliver(static_cast<std::size_t>(m_reader.frameSamples()), bytes);
}
