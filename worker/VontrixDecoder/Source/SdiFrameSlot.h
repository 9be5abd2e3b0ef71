// One-frame hand-over of SDI capture: the newest frame's video and audio, put by the capture
// and taken by the custom I/O (video) and the analysis-audio feed (audio). Read thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class SdiFrameSlot {
  public:
    static constexpr std::size_t kSize = 0x3200000;  // 50 MiB, allocated once
    static constexpr int kRecordSpan = 0x500000;     // what Put reports

    // Allocates the store at the first call, later calls only forget the stored frame.
    // 0, or -1 when the store cannot be allocated.
    int Open(std::size_t size = kSize);

    // Stores one frame in place of the last: kRecordSpan, or -1 when the frame does not fit.
    int Put(const std::uint8_t* video, int videoBytes, const std::uint8_t* audio, int audioBytes);

    // Copies up to wanted bytes of the video not yet taken; the count copied.
    int GetVideo(std::uint8_t* destination, int wanted);
    // Copies the whole audio when it fits capacity; the count copied.
    int GetAudio(std::uint8_t* destination, int capacity) const;

    int videoBytes() const { return m_head.video_length; }
    int videoLeft() const { return m_head.video_left; }  // bytes GetVideo has still to give
    int audioBytes() const { return m_head.audio_length; }

  private:
    // Head of the stored record; the video follows it, then the audio.
    struct Head {
        int video_present = 0;
        int video_length = 0;
        int video_left = 0;  // bytes not yet taken
        int video_position = 0;
        int audio_present = 0;
        int audio_length = 0;
        int audio_position = 0;
    };
    std::unique_ptr<std::uint8_t[]> m_buffer;  // untouched until a frame is put
    std::size_t m_size = 0;
    Head m_head;
};
