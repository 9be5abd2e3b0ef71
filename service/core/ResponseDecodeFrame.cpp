#include "core/ResponseDecodeFrame.h"

#include "core/ReplyStream.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>

namespace sarnel::core {

void ResponseDecodeFrame::write() {
    auto& logger = Poco::Logger::get("Application");
    std::unique_ptr<Poco::FileInputStream> in;
    try {
        in = std::make_unique<Poco::FileInputStream>(m_filePath);
    } catch (const Poco::Exception& e) {
        logger.error("Error opening [" + m_filePath + "] error [" + e.displayText() + "]");
        return;
    }
    if (!in->good()) {
        logger.error("Error opening [" + m_filePath + "]");
        return;
    }
    // File bytes go straight to the client; a break midway leaves a truncated body.
    if (auto* reply = ReplyStream::of(m_reply)) reply->beginStreaming("");
    char block[8192];
    while (in->read(block, sizeof block) || in->gcount() > 0) m_reply.write(block, in->gcount());
}

}  // namespace sarnel::core
