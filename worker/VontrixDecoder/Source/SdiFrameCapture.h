// What every SDI capture does with a received frame, whether a card or a capture file gave it:
// the active picture woven into 8-bit uyvy422, the 16 embedded channels as eight stereo pairs,
// and both left in the one-frame slot for the custom I/O and the analysis-audio feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "SdiAudio.h"
#include "SdiFrameSlot.h"

class SdiFrameCapture {
  public:
    static constexpr std::size_t kBufferBytes = 0xE00000;  // raw frame, picture, audio: 14 MiB each

    virtual ~SdiFrameCapture() = default;

    // The next frame through to the slot: 0 with *bytes = the picture's bytes, or a non-zero
    // result (the source's own) with *bytes = 0 when no frame was ready.
    virtual int ReadSdiFrame(int* bytes) = 0;

    int formatIndex() const { return m_format; }
    int samplesPerFrame() const { return vontrix::worker::sdiSamplesPerFrame(m_format); }
    // Bytes of one stereo pair of one frame.
    int pairBytes() const { return samplesPerFrame() * vontrix::worker::kSdiPairSampleBytes; }
    SdiFrameSlot& slot() { return m_slot; }

  protected:
    SdiFrameCapture() = default;

    // Makes the buffers (once) for frames of a format table row: 0, or -1 without memory.
    int Prepare(int format);
    void Forget() { m_format = 0; }

    // The raw frame the source fills: 16-bit words of 10-bit values.
    std::uint16_t* raw() { return m_raw.get(); }
    std::size_t rawCapacityWords() const { return m_raw ? kBufferBytes / 2 : 0; }

    // Converts the first words of the raw frame and puts picture and audio into the slot:
    // 0 with *bytes = the picture's bytes, -1 when the slot refuses.
    int Deliver(std::size_t words, int* bytes);

  private:
    int m_format = 0;
    // Left untouched until used: filling them would cost a live input's start 90 MiB of writes.
    std::unique_ptr<std::uint16_t[]> m_raw;
    std::unique_ptr<std::uint8_t[]> m_picture;  // uyvy422, legal black where nothing lands
    std::unique_ptr<std::int16_t[]> m_audio;    // eight interleaved pairs
    vontrix::worker::SdiAudioContext m_audioContext;
    SdiFrameSlot m_slot;
};
