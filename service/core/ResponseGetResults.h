// Per-frame result rows of GetResults, written straight to the client while frames are read:
// [[timestamp,frame,selected values...],...]. The array is closed also when the reply breaks off.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <type_traits>

#include "VontrixAPI.h"

namespace sarnel::core {

class Request;

class ResponseGetResults : public Response {
  public:
    static constexpr int VideoColumns = VONTRIX_VIDEO_CHECK_END;  // result columns by check id
    static constexpr int AudioChecks = VONTRIX_AUDIO_CHECK_END;   // values per channel by check id
    static constexpr int AudioChannels =
        static_cast<int>(std::extent_v<decltype(AudioFrameResult::values)>);

    // Writes "[" at once.
    ResponseGetResults(std::ostream& reply, const Request& request);

    // One video row from a frame's 48 columns (column 0 frame number, column 1 timestamp).
    void writeVideoFrame(const std::int64_t* columns);
    // One audio row: the head values and, for each channel, the values of the selected checks.
    void writeAudioFrame(std::int64_t frameNumber, std::int64_t timestamp, std::int32_t channels,
                         const std::int16_t (*values)[AudioChecks]);
    // True once a row could not be sent (the client closed the connection).
    bool clientGone() const { return !m_reply.good(); }
    // Writes "]".
    void write() override;

  private:
    void beginRow();

    const Request& m_request;  // its check flags choose the columns
    bool m_firstRow = true;
};

}  // namespace sarnel::core
