#include "SdiCaptureReplay.h"

#include "WorkerDecoder.h"
#include "platform/SdiFormat.h"

using namespace vontrix;

SdiCaptureReplay::SdiCaptureReplay()
    : m_reader([](std::string_view line) {
          WorkerLog("%.*s", static_cast<int>(line.size()), line.data());
      }),
      m_fileFrame(kBufferBytes),
      m_raw(kBufferBytes / 2),
      m_picture(kBufferBytes),
      m_audio(kBufferBytes / 2) {}

int SdiCaptureReplay::ReadDtSdiFile(const std::string& path) {
    m_format = 0;
    const int io = m_reader.open(path);
    if (io == platform::kCaptureInvalid) return io;
    if (static_cast<std::uint64_t>(m_reader.frameBytes()) > m_fileFrame.size() ||
        static_cast<std::uint64_t>(m_reader.frameSamples()) > m_raw.size()) {
        WorkerLog("capture file %s: frames of %lld bytes are too large", path.c_str(),
                  static_cast<long long>(m_reader.frameBytes()));
        m_reader.close();
        return platform::kCaptureInvalid;
    }
    // The 1080p rates 50 to 60 have no row the capture can convert with.
    m_format = platform::sdiFormatOfDetectedCode(io);
    if (m_format == 0 || !m_reader.head().fullFrame()) {
        WorkerLog("capture file %s: no SDI picture format for I/O standard %d (%s frames)",
                  path.c_str(), io, m_reader.head().fullFrame() ? "full" : "active-video");
        m_reader.close();
        return platform::kCaptureInvalid;
    }
    if (m_slot.Open() != 0) {
        WorkerLog("capture file %s: no memory for the frame slot", path.c_str());
        m_reader.close();
        return platform::kCaptureInvalid;
    }
    const platform::SdiFormat& f = platform::sdiFormat(m_format);
    worker::fillSdiLegalBlack(m_picture.data(), f.activeWidth(), f.height());
    m_audioContext.format_index = m_format;
    m_audioContext.frame = m_raw.data();
    m_audioContext.frame_words = static_cast<std::size_t>(m_reader.frameSamples());
    WorkerLog("DTSDI => AutoDetectSdiFormat: SdiSubValue=%d", io);
    return io;
}

int SdiCaptureReplay::ReadDtSdiFrame() {
    if (!m_reader.isOpen()) return -1;
    std::size_t count = 0;
    if (m_reader.readFrame(m_fileFrame.data(), m_fileFrame.size(), count) != 0) return -1;
    platform::unpackSamples(m_fileFrame.data(), count, m_reader.head().width(), m_raw.data(),
                            static_cast<std::size_t>(m_reader.frameSamples()));
    return 0;
}

int SdiCaptureReplay::ReadSdiFrame(int* bytes) {
    *bytes = 0;
    if (ReadDtSdiFrame() != 0) return -1;
    const platform::SdiFormat& f = platform::sdiFormat(m_format);
    const int width = f.activeWidth(), height = f.height();
    worker::ConvertSdiPicture(worker::SdiConversionContext{}, m_raw.data(),
                              static_cast<std::size_t>(m_reader.frameSamples()), m_picture.data(),
                              height, width, m_format);
    const int videoBytes = width * height * 2;

    const int n = samplesPerFrame();
    for (int group = 0; group < worker::kSdiAudioGroups; ++group)
        worker::ExtractSdiAudioGroup(m_audioContext, group);
    worker::interleaveSdiAudio(m_audioContext, n, m_audio.data());
    const int audioBytes = worker::kSdiAudioChannels / 2 * n * 4;

    if (m_slot.Put(m_picture.data(), videoBytes,
                   reinterpret_cast<const std::uint8_t*>(m_audio.data()), audioBytes) < 0)
        return -1;
    *bytes = videoBytes;
    return 0;
}
