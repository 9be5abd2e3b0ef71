/*
 * Sends the cloud client's lines to one Poco logger, filtered twice: first against the level the
 * sink took when it was installed, then against the logger's current level. awsLog takes a copy of
 * the shared sink, checks the level and passes the line through LogStream to write, where secrets
 * are masked just before the line leaves. A mutex guards the sink slot, which is empty before
 * installAwsLogging and after shutdownAwsLogging.
 */
#include "cloud/AwsCustomLogger.h"

#include "core/SecretMask.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <regex>
#include <vector>

namespace sarnel::cloud {

namespace {

constexpr const char* kLoggerName = "aws.log";

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<AwsCustomLogger>& sinkSlot() {
    static std::shared_ptr<AwsCustomLogger> sink;
    return sink;
}

}  // namespace

// Poco counts from 1 (fatal) to 8 (trace) and has two more steps than LogLevel, so critical (2)
// joins Fatal and notice (5) joins Info.
LogLevel awsLogLevel(int pocoPriority) {
    if (pocoPriority <= 0) return LogLevel::Off;
    if (pocoPriority <= Poco::Message::PRIO_CRITICAL) return LogLevel::Fatal;
    if (pocoPriority == Poco::Message::PRIO_ERROR) return LogLevel::Error;
    if (pocoPriority == Poco::Message::PRIO_WARNING) return LogLevel::Warn;
    if (pocoPriority <= Poco::Message::PRIO_INFORMATION) return LogLevel::Info;
    if (pocoPriority == Poco::Message::PRIO_DEBUG) return LogLevel::Debug;
    return LogLevel::Trace;
}

int pocoPriorityOf(LogLevel level) {
    switch (level) {
        case LogLevel::Fatal:
            return Poco::Message::PRIO_FATAL;
        case LogLevel::Error:
            return Poco::Message::PRIO_ERROR;
        case LogLevel::Warn:
            return Poco::Message::PRIO_WARNING;
        case LogLevel::Info:
            return Poco::Message::PRIO_INFORMATION;
        case LogLevel::Debug:
            return Poco::Message::PRIO_DEBUG;
        default:
            return Poco::Message::PRIO_TRACE;
    }
}

std::string redactAwsText(const std::string& text) {
    // Header lines as the HTTP layer shows them, then secrets in addresses.
    static const std::regex headers(
        R"(((?:^|[\r\n])[ \t>]*(?:authorization|x-amz-security-token)[ \t]*:[ \t]*)[^\r\n]*)",
        std::regex::icase);
    // The value ends at &, #, white space or a double quote, so ?X-Amz-Signature=ab12&x=1 loses
    // only ab12.
    static const std::regex queries(
        R"(((?:^|[?&\s])X-Amz-(?:Signature|Security-Token|Credential)=)[^&#\s"]*)",
        std::regex::icase);
    std::string out = std::regex_replace(text, headers, std::string("$1") + core::kMaskedSecret);
    out = std::regex_replace(out, queries, std::string("$1") + core::kMaskedSecret);
    return core::maskUrlSecrets(out);
}

void AwsCustomLogger::Log(LogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up the argument list it reads, so it gets a copy and the second pass
    // reads the original. The format "%d parts" with 12 measures 8, and the buffer takes 9 for the
    // closing zero.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        if (std::vsnprintf(buffer.data(), buffer.size(), format, args) == length)
            text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    write(level, tag, text);
}

void AwsCustomLogger::LogStream(LogLevel level, const char* tag, const std::ostringstream& text) {
    write(level, tag, text.str());
}

void AwsCustomLogger::write(LogLevel level, const char* tag, const std::string& text) {
    Poco::Logger& logger = Poco::Logger::get(kLoggerName);
    const auto priority = static_cast<Poco::Message::Priority>(pocoPriorityOf(level));
    // Tested before masking, so that a line the logger drops costs no regular expression work.
    if (!logger.is(priority)) return;
    logger.log(Poco::Message(tag ? tag : "", redactAwsText(text), priority));
}

void installAwsLogging() {
    const int priority = Poco::Logger::get(kLoggerName).getLevel();
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::make_shared<AwsCustomLogger>(awsLogLevel(priority));
}

void shutdownAwsLogging() {
    std::lock_guard<std::mutex> lock(sinkMutex());
    // Another thread may still hold a copy of the pointer; Stop sets the shared object to Off, so
    // its next level check fails.
    if (sinkSlot()) sinkSlot()->Stop();
    sinkSlot().reset();
}

std::shared_ptr<AwsCustomLogger> awsLogger() {
    std::lock_guard<std::mutex> lock(sinkMutex());
    return sinkSlot();
}

bool awsLogs(LogLevel level) {
    auto sink = awsLogger();
    // Lower numbers are more severe: a sink at Info (4) lets Warn (3) through and holds back Debug
    // (5). Off is excluded separately because its 0 would pass the comparison.
    return sink && level != LogLevel::Off &&
           static_cast<int>(level) <= static_cast<int>(sink->GetLogLevel());
}

void awsLog(LogLevel level, const char* tag, const std::string& text) {
    auto sink = awsLogger();
    if (!sink || level == LogLevel::Off ||
        static_cast<int>(level) > static_cast<int>(sink->GetLogLevel()))
        return;
    std::ostringstream stream;
    stream << text;
    sink->LogStream(level, tag, stream);
}

}  // namespace sarnel::cloud
