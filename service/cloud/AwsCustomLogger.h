// The cloud client's log system: every line of the S3 and STS clients, the uploads and the
// credential sources goes to the Poco logger "aws.log", with secrets masked. There is one
// installed sink per process; before it is installed (and after shut-down) nothing is logged.
#pragma once

#include <atomic>
#include <memory>
#include <sstream>
#include <string>

namespace sarnel::cloud {

// Levels of the cloud client's lines, most severe first.
enum class LogLevel : int {
    Off = 0,
    Fatal = 1,
    Error = 2,
    Warn = 3,
    Info = 4,
    Debug = 5,
    Trace = 6
};

class AwsCustomLogger {
  public:
    explicit AwsCustomLogger(LogLevel level) : m_level(level) {}
    virtual ~AwsCustomLogger() = default;

    LogLevel GetLogLevel() const { return m_level.load(); }
    // printf-style line; a format that fails gives the empty text.
    void Log(LogLevel level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void LogStream(LogLevel level, const char* tag, const std::ostringstream& text);
    void Flush() {}
    // No line is logged after this.
    void Stop() { m_level.store(LogLevel::Off); }
    void ProcessFormattedStatement(std::string&&) {}

  private:
    void write(LogLevel level, const char* tag, const std::string& text);

    std::atomic<LogLevel> m_level;
};

// The level the sink is installed at for a Poco priority of "aws.log" (1..8).
LogLevel awsLogLevel(int pocoPriority);
// The Poco priority a line of the level is written with.
int pocoPriorityOf(LogLevel level);
// Masks Authorization values, security tokens and signed query parameters in a line.
std::string redactAwsText(const std::string& text);

// Installs the process's sink at the level of "aws.log" (service start-up) and stops and drops
// it (shut-down). Lines logged in between reach "aws.log".
void installAwsLogging();
void shutdownAwsLogging();
std::shared_ptr<AwsCustomLogger> awsLogger();

// True when a line of the level would be written (test before building the text).
bool awsLogs(LogLevel level);
void awsLog(LogLevel level, const char* tag, const std::string& text);

}  // namespace sarnel::cloud
