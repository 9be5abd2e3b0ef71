/*
 * Keeps the newest captured frame as one record in a single buffer: head, video, audio. Put stores
 * nothing until Open has succeeded, because an unopened slot has size 0. Put replaces the whole
 * record; GetVideo then hands the video out in pieces and counts them off in m_head, while
 * GetAudio changes nothing and can be repeated.
 */
#include "SdiFrameSlot.h"

#include <cstring>
#include <new>

int SdiFrameSlot::Open(std::size_t size) {
    m_head = Head{};
    if (m_size >= size) return 0;
    try {
        // If this throws, the old buffer and m_size still belong together.
        m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        m_size = size;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int SdiFrameSlot::Put(const std::uint8_t* video, int videoBytes, const std::uint8_t* audio,
                      int audioBytes) {
    videoBytes = video ? videoBytes : 0;
    audioBytes = audio ? audioBytes : 0;
    const std::size_t head = sizeof(Head);
    // Tested before anything is written, so a refused frame leaves the stored one intact; negative
    // lengths would become huge in the casts.
    if (videoBytes < 0 || audioBytes < 0 ||
        head + static_cast<std::size_t>(videoBytes) + static_cast<std::size_t>(audioBytes) > m_size)
        return -1;
    Head h;
    h.video_present = videoBytes > 0;
    h.video_length = h.video_left = videoBytes;
    h.video_position = static_cast<int>(head);
    h.audio_present = audioBytes > 0;
    h.audio_length = audioBytes;
    h.audio_position = static_cast<int>(head) + videoBytes;
    if (videoBytes)
        std::memcpy(m_buffer.get() + h.video_position, video, static_cast<std::size_t>(videoBytes));
    if (audioBytes)
        std::memcpy(m_buffer.get() + h.audio_position, audio, static_cast<std::size_t>(audioBytes));
    std::memcpy(m_buffer.get(), &h, head);
    m_head = h;
    return kRecordSpan;
}

int SdiFrameSlot::GetVideo(std::uint8_t* destination, int wanted) {
    if (!m_head.video_present || wanted <= 0) return 0;
    const int count = wanted < m_head.video_left ? wanted : m_head.video_left;
    // With 100 bytes of video and 60 left, the copy starts 40 bytes in.
    const int taken = m_head.video_length - m_head.video_left;
    std::memcpy(destination, m_buffer.get() + m_head.video_position + taken,
                static_cast<std::size_t>(count));
    m_head.video_left -= count;
    return count;
}

int SdiFrameSlot::GetAudio(std::uint8_t* destination, int capacity) const {
    if (!m_head.audio_present || capacity < m_head.audio_length) return 0;
    std::memcpy(destination, m_buffer.get() + m_head.audio_position,
                static_cast<std::size_t>(m_head.audio_length));
    return m_head.audio_length;
}
