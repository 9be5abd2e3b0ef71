// Replay of an SDI capture file in place of a card port: each read takes the file's next frame
// (the first again after the last), weaves its active picture into 8-bit uyvy422, takes the 16
// embedded channels as eight stereo pairs and leaves both in the frame slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SdiAudio.h"
#include "SdiFrameSlot.h"
#include "SdiPicture.h"
#include "platform/CaptureFile.h"

class SdiCaptureReplay {
  public:
    static constexpr std::size_t kBufferBytes = 0xE00000;  // raw frame, picture, audio: 14 MiB each

    SdiCaptureReplay();

    // Opens the file and reads its head: the I/O-standard code, or kCaptureInvalid (51) for a
    // missing or unusable file and for a standard without a picture format; the reason is
    // logged.
    int ReadDtSdiFile(const std::string& path);

    // The next frame into the raw frame: 0, or -1 at the end of the file (rewound) or on a read
    // error.
    int ReadDtSdiFrame();

    // One frame through to the slot: 0 with *bytes = the picture's bytes, or -1 with *bytes = 0.
    int ReadSdiFrame(int* bytes);

    int formatIndex() const { return m_format; }
    int ioStandard() const { return m_reader.ioStandard(); }
    int samplesPerFrame() const { return vontrix::worker::sdiSamplesPerFrame(m_format); }
    SdiFrameSlot& slot() { return m_slot; }

  private:
    vontrix::platform::CaptureFileReader m_reader;
    int m_format = 0;
    std::vector<std::uint8_t> m_fileFrame;  // the frame as the file holds it
    std::vector<std::uint16_t> m_raw;       // the frame as 16-bit words
    std::vector<std::uint8_t> m_picture;    // uyvy422, legal black where nothing lands
    std::vector<std::int16_t> m_audio;      // eight interleaved pairs
    vontrix::worker::SdiAudioContext m_audioContext;
    SdiFrameSlot m_slot;
};
