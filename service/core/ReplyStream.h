// The reply stream of one request. A reply document is kept in memory until the front end
// commits it, so that a failure midway can be answered with a whole error document instead
// of half a JSON text. A reply that must stream (result rows, file bytes) switches the stream
// through to the client and names the text that closes its document should it fail midway.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace sarnel::core {

class ReplyStream : public std::ostream {
  public:
    ReplyStream();
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    // The client's body stream; buffered bytes go there on commit or when streaming begins.
    void attach(std::ostream& sink);
    // Sends what is buffered and passes every later byte straight through. closer is what
    // ends the document when the reply breaks off ("]" for an open array).
    void beginStreaming(std::string closer);
    bool streaming() const { return m_buf.streaming; }
    const std::string& closer() const { return m_buf.closer; }

    // Sends the buffered bytes to the sink.
    void commit();
    // Drops the buffered bytes (nothing streamed is taken back).
    void discard();
    const std::string& buffered() const { return m_buf.buffer; }

    // The reply stream of a Request, when it is one (else null).
    static ReplyStream* of(std::ostream& stream) { return dynamic_cast<ReplyStream*>(&stream); }

  private:
    struct Buf : std::streambuf {
        std::string buffer;  // bytes not sent yet
        std::ostream* sink = nullptr;
        bool streaming = false;  // bytes pass straight to the sink
        std::string closer;      // ends a streamed document that breaks off
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* data, std::streamsize count) override;
        int sync() override;
    };
    Buf m_buf;
};

}  // namespace sarnel::core
