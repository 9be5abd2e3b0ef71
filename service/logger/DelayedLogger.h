// A second front end to the application's logger for lines whose content must not stand
// readable in the log file: callers queue a message and return; a timer thread later enciphers
// its text and source-file name and hands it to the application's logger.
#pragma once

#include <Poco/Message.h>

#include <memory>
#include <string>

namespace sarnel::logger {

class DelayedLogger {
  public:
    // The process-wide delayed logger, flushing between 250 and 1,500 ms after a message.
    static DelayedLogger& instance();

    // Queues the message (secrets in addresses masked); file must have static lifetime.
    void log(const std::string& source, Poco::Message::Priority priority, const std::string& text,
             const char* file, int line);
    // Writes every queued message now, on the caller's thread.
    void flush();
    // Stops the timer and writes what is queued; later messages are written at once. The
    // service calls it at shut-down, so that no message is lost and none is written during
    // static destruction.
    void shutdown();

    class Impl;

    ~DelayedLogger();  // stops the timer; a message still queued then is dropped

  private:
    DelayedLogger();
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sarnel::logger
