#include "SdiFrameCapture.h"

#include <new>

#include "SdiPicture.h"
#include "platform/SdiFormat.h"

using namespace vontrix;

int SdiFrameCapture::Prepare(int format) {
    m_format = 0;
    try {
        // Allocated once: a frame costs no allocation.
        if (m_raw.empty()) {
            m_raw.assign(kBufferBytes / 2, 0);
            m_picture.assign(kBufferBytes, 0);
            m_audio.assign(kBufferBytes / 2, 0);
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (m_slot.Open() != 0) return -1;
    const platform::SdiFormat& f = platform::sdiFormat(format);
    worker::fillSdiLegalBlack(m_picture.data(), f.activeWidth(), f.height());
    m_format = format;
    return 0;
}

int SdiFrameCapture::Deliver(std::size_t words, int* bytes) {
    *bytes = 0;
    if (m_format == 0) return -1;
    if (words > m_raw.size()) words = m_raw.size();
    const platform::SdiFormat& f = platform::sdiFormat(m_format);
    const int width = f.activeWidth(), height = f.height();
    worker::ConvertSdiPicture(worker::SdiConversionContext{}, m_raw.data(), words, m_picture.data(),
                              height, width, m_format);
    const int videoBytes = width * height * 2;

    m_audioContext.format_index = m_format;
    m_audioContext.frame = m_raw.data();
    m_audioContext.frame_words = words;
    for (int group = 0; group < worker::kSdiAudioGroups; ++group)
        worker::ExtractSdiAudioGroup(m_audioContext, group);
    worker::interleaveSdiAudio(m_audioContext, samplesPerFrame(), m_audio.data());
    const int audioBytes = worker::kSdiChannelPairs * pairBytes();

    if (m_slot.Put(m_picture.data(), videoBytes,
                   reinterpret_cast<const std::uint8_t*>(m_audio.data()), audioBytes) < 0)
        return -1;
    *bytes = videoBytes;
    return 0;
}
