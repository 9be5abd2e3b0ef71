// SDI frames received by a card port's input channel: waits for a whole picture in the card's
// queue, clears an overflowed queue, reads the frame and checks the signal on the first frame,
// after every failed read and for a frame of another size (carrier lost: 46, standard
// changed: 45).
#pragma once

#include <cstdint>

#include "SdiFrameCapture.h"

struct DektecDevice;

class SdiCardCapture : public SdiFrameCapture {
  public:
    static constexpr int kFifoWaits = 100;      // 2 ms waits for a picture before reading anyway
    static constexpr int kReadTimeoutMs = 250;  // one frame read

    // Captures the device's attached input channel at its detected format.
    explicit SdiCardCapture(DektecDevice& device) : m_device(device) {}

    // Makes the buffers for the detected format: 0, or -1 without memory.
    int Open();

    // 0 with *bytes = the picture's bytes when a frame was put into the slot; 0 with *bytes = 0
    // while the card's queue holds no picture yet (or a frame of another standard was
    // dropped); else the kit's read result, 45 or 46, with *bytes = 0 (the project's error
    // stored, except for a read retried after a good check).
    int ReadSdiFrame(int* bytes) override;

  private:
    // The signal check: 0, or the error stored and returned.
    int CheckSignal();

    DektecDevice& m_device;
    int m_waits = 0;  // 2 ms waits in a row
};
