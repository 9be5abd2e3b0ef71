#include "core/ResponseGetResults.h"

#include "core/ReplyStream.h"
#include "core/Request.h"

#include <algorithm>

namespace sarnel::core {

ResponseGetResults::ResponseGetResults(std::ostream& reply, const Request& request)
    : Response(reply), m_request(request) {
    if (auto* stream = ReplyStream::of(m_reply)) stream->beginStreaming("]");
    m_reply << '[';
}

void ResponseGetResults::beginRow() {
    if (m_firstRow)
        m_firstRow = false;
    else
        m_reply << ',';
}

void ResponseGetResults::writeVideoFrame(const std::int64_t* columns) {
    beginRow();
    m_reply << '[' << columns[1] << ',' << columns[0];
    for (int i = 0; i < VideoColumns; ++i)
        if (m_request.videoParameter(i)) m_reply << ',' << columns[i];
    m_reply << ']';
}

void ResponseGetResults::writeAudioFrame(std::int64_t frameNumber, std::int64_t timestamp,
                                         std::int32_t channels,
                                         const std::int16_t (*values)[AudioChecks]) {
    beginRow();
    m_reply << '[' << timestamp << ',' << frameNumber;
    const int count = std::clamp(channels, 0, AudioChannels);
    for (int c = 0; c < count; ++c)
        for (int j = 0; j < AudioChecks; ++j)
            if (m_request.audioParameter(j)) m_reply << ',' << values[c][j];
    m_reply << ']';
}

void ResponseGetResults::write() { m_reply << ']'; }

}  // namespace sarnel::core
