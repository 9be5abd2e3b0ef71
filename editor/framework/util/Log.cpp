/*
 * Formats each message before taking the lock, then passes the finished text to the log file,
 * standard error and the sink while holding it, so messages of several threads do not mix. Log,
 * LogBoth and qa_splat all end in write.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct LogState {
    std::mutex mutex;
    FILE* file = nullptr;  // opened on first use
    bool opened = false;
    LogSink sink = nullptr;
    void* context = nullptr;
};

LogState& state() {
    static LogState* s = new LogState;  // never destroyed: logging works to the very end
    return *s;
}

void write(bool console, const char* format, va_list args) {
    // Measuring uses up an argument list, so it works on a copy and leaves args for the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return;
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);

    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.opened) {
        // Set before the attempt, so a missing variable or a failed fopen is not retried.
        s.opened = true;
        if (const char* path = std::getenv("CB_LOG_FILE"); path && *path)
            s.file = std::fopen(path, "a");
    }
    if (s.file) {
        std::fputs(text.c_str(), s.file);
        std::fflush(s.file);
    }
    if (console) std::fputs(text.c_str(), stderr);
    // The mutex is not recursive: a sink that logs or calls setLogSink would lock it twice.
    if (s.sink) s.sink(s.context, text.c_str(), console);
}

}  // namespace

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(false, format, args);
    va_end(args);
}

void LogBoth(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(true, format, args);
    va_end(args);
}

void qa_splat(const char* text, int severity) {
    LogBoth("QA splat (severity %d): %s\n", severity, text);
}

void setLogSink(LogSink sink, void* context) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.context = context;
}
