// Replay of an SDI capture file in place of a card port: each read takes the file's next frame
// (the first again after the last) and hands it on as a received frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SdiFrameCapture.h"
#include "platform/CaptureFile.h"

class SdiCaptureReplay : public SdiFrameCapture {
  public:
    SdiCaptureReplay();

    // Opens the file and reads its head: the I/O-standard code, or kCaptureInvalid (51) for a
    // missing or unusable file and for a standard without a picture format; the reason is
    // logged.
    int ReadDtSdiFile(const std::string& path);

    // The next frame into the raw frame: 0, or -1 at the end of the file (rewound) or on a read
    // error.
    int ReadDtSdiFrame();

    // One frame through to the slot: 0 with *bytes = the picture's bytes, or -1 with *bytes = 0.
    int ReadSdiFrame(int* bytes) override;

    int ioStandard() const { return m_reader.ioStandard(); }

  private:
    vontrix::platform::CaptureFileReader m_reader;
    std::unique_ptr<std::uint8_t[]> m_fileFrame;  // the frame as the file holds it
};
