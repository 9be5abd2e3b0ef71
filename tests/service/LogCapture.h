// Collects the application logger's messages for the tests that check logged lines.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class LogCapture : public Poco::Channel {
  public:
    static Poco::AutoPtr<LogCapture> attach() {
        Poco::AutoPtr<LogCapture> channel(new LogCapture);
        Poco::Logger& logger = Poco::Logger::get("Application");
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
        return channel;
    }
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::to_string(msg.getPriority()) + " " + msg.getText());
    }
    // Lines holding the text.
    size_t count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string s;
        for (const auto& l : m_lines) s += l + "\n";
        return s;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
