/*
 * Turns a raw frame of 16-bit words into a picture and interleaved audio and puts both into the
 * slot together. Prepare must succeed first; a subclass then fills the raw buffer and calls
 * Deliver for each frame.
 */
#include "SdiFrameCapture.h"

#include <new>

#include "SdiPicture.h"
#include "platform/SdiFormat.h"

using namespace vontrix;

int SdiFrameCapture::Prepare(int format) {
    // Cleared first, so that after a failed Prepare Deliver refuses frames instead of using the
    // previous format.
    m_format = 0;
    try {
        // Allocated once: a frame costs no allocation.
        if (!m_raw) {
            m_picture = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
            m_audio = std::make_unique_for_overwrite<std::int16_t[]>(kBufferBytes / 2);
            // Allocated last because m_raw stands for all three buffers: if one allocation throws,
            // it stays null and the next Prepare tries again.
            m_raw = std::make_unique_for_overwrite<std::uint16_t[]>(kBufferBytes / 2);
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (m_slot.Open() != 0) return -1;
    const platform::SdiFormat& f = platform::sdiFormat(format);
    worker::fillSdiLegalBlack(m_picture.get(), f.activeWidth(), f.height());
    m_format = format;
    return 0;
}

int SdiFrameCapture::Deliver(std::size_t words, int* bytes) {
    *bytes = 0;
    if (m_format == 0) return -1;
    if (words > rawCapacityWords()) words = rawCapacityWords();
    const platform::SdiFormat& f = platform::sdiFormat(m_format);
    const int width = f.activeWidth(), height = f.height();
    worker::ConvertSdiPicture(worker::SdiConversionContext{}, m_raw.get(), words, m_picture.get(),
                              height, width, m_format);
    // Two bytes per pixel: 1920 x 1080 gives 4147200.
    const int videoBytes = width * height * 2;

    m_audioContext.format_index = m_format;
    m_audioContext.frame = m_raw.get();
    m_audioContext.frame_words = words;
    for (int group = 0; group < worker::kSdiAudioGroups; ++group)
        worker::ExtractSdiAudioGroup(m_audioContext, group);
    worker::interleaveSdiAudio(m_audioContext, samplesPerFrame(), m_audio.get());
    const int audioBytes = worker::kSdiChannelPairs * pairBytes();

    // *bytes is set only after Put succeeds, so a refused frame reports 0 bytes.
    if (m_slot.Put(m_picture.get(), videoBytes,
                   reinterpret_cast<const std::uint8_t*>(m_audio.get()), audioBytes) < 0)
        return -1;
    *bytes = videoBytes;
    return 0;
}
