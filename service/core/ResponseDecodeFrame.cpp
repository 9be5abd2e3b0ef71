/*
 * Sends a file's bytes as the reply body from one of two sources. A descriptor given through
 * setOpenFile takes precedence and is read from its current offset; otherwise write opens the
 * stored path itself.
 */
#include "core/ResponseDecodeFrame.h"

#include "core/ReplyStream.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <unistd.h>

namespace sarnel::core {

ResponseDecodeFrame::~ResponseDecodeFrame() {
    if (m_fd >= 0) ::close(m_fd);
}

void ResponseDecodeFrame::setOpenFile(int fd, const std::string& path) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_filePath = path;
}

void ResponseDecodeFrame::write() {
    auto& logger = Poco::Logger::get("Application");
    if (m_fd >= 0) {
        if (auto* reply = ReplyStream::of(m_reply)) reply->beginStreaming("");
        char block[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, block, sizeof block);
            // A signal can interrupt read before any byte arrives, so that case is retried and
            // does not end the body.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            m_reply.write(block, n);
        }
        return;
    }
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
    // The last short read fails yet leaves its bytes in gcount: 10000 bytes go out as 8192, then
    // 1808, and a count of 0 ends the loop.
    char block[8192];
    while (in->read(block, sizeof block) || in->gcount() > 0) m_reply.write(block, in->gcount());
}

}  // namespace sarnel::core
