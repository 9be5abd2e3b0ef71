// Per-frame result rows of GetResults, written straight to the client while frames are read:
// [[timestamp,frame,selected values...],...]. The array is closed also when the reply breaks off.
#pragma once

#include "core/Response.h"

#include <cstdint>

namespace sarnel::core {

class Request;

class ResponseGetResults : public Response {
  public:
    static constexpr int VideoColumns = 48;  // result columns by video check id
    static constexpr int AudioChecks = 29;   // values per channel by audio check id
    static constexpr int AudioChannels = 16;

    // Writes "[" at once.
    ResponseGetResults(std::ostream& reply, const Request& request);

    // One video row from a frame's 48 columns (column 0 frame number, column 1 timestamp).
    void writeVideoFrame(const std::int64_t* columns);
    // One audio row: the head values and, for each channel, the values of the selected checks.
    void writeAudioFrame(std::int64_t frameNumber, std::int64_t timestamp, std::int32_t channels,
                         const std::int16_t (*values)[AudioChecks]);
    // Writes "]".
    void write() override;

  private:
    void beginRow();

    const Request& m_request;  // its check flags choose the columns
    bool m_firstRow = true;
};

}  // namespace sarnel::core
