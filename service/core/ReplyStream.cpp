/*
 * Holds a reply in memory until commit sends it to the attached sink, or passes it straight
 * through once beginStreaming has run. Each write through the ostream lands in Buf, whose
 * streaming flag picks between the two, so attach must come before beginStreaming for bytes to
 * pass through.
 */
#include "core/ReplyStream.h"

namespace sarnel::core {

ReplyStream::ReplyStream() : std::ostream(nullptr) { rdbuf(&m_buf); }

void ReplyStream::attach(std::ostream& sink) { m_buf.sink = &sink; }

void ReplyStream::beginStreaming(std::string closer) {
    m_buf.closer = std::move(closer);
    if (!m_buf.sink) return;  // nothing to stream to: the reply stays in memory
    // Bytes buffered so far go out before the flag is set, or later writes would overtake them.
    commit();
    m_buf.streaming = true;
}

void ReplyStream::commit() {
    if (m_buf.sink && !m_buf.buffer.empty()) {
        m_buf.sink->write(m_buf.buffer.data(), static_cast<std::streamsize>(m_buf.buffer.size()));
        m_buf.buffer.clear();
    }
}

void ReplyStream::discard() { m_buf.buffer.clear(); }

ReplyStream::Buf::int_type ReplyStream::Buf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize ReplyStream::Buf::xsputn(const char* data, std::streamsize count) {
    if (streaming) {
        sink->write(data, count);
        return sink->good() ? count : 0;
    }
    buffer.append(data, static_cast<std::size_t>(count));
    return count;
}

int ReplyStream::Buf::sync() {
    if (streaming && sink) {
        sink->flush();
        return sink->good() ? 0 : -1;
    }
    return 0;
}

}  // namespace sarnel::core
