#include "DecoderMessageLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <regex>

extern "C" {
#include <libavutil/log.h>
}

std::atomic<int64_t> g_message_log_frame{0};

namespace {

std::mutex g_log_mutex;  // entries from several decoding threads stay whole
std::string g_log_path;
uint64_t g_last_written_frame = 0;
bool g_first_message = true;
int g_print_prefix = 1;

void append(const char* text) {
    FILE* f = fopen(g_log_path.c_str(), "a");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

// FFmpeg's own console line, with address secrets masked as the service masks them in its log.
void print_masked(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    static int console_prefix = 1;  // guarded by g_log_mutex
    char line[1024];
    av_log_format_line(context, level, format, args, line, sizeof line, &console_prefix);
    fputs(mask_url_secrets(line).c_str(), stderr);
}

}  // namespace

std::string mask_url_secrets(const std::string& text) {
    // scheme://user:password@host  and  ?X-Amz-Signature=...&token=...
    static const std::regex userInfo(R"(([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\s]*:)[^/?#@\s]*@)");
    static const std::regex query(
        R"(([?&][^=&#\s]*(signature|token|credential|password|passwd|secret|sig|key)[^=&#\s]*=)[^&#\s]*)",
        std::regex::icase);
    const std::string out = std::regex_replace(text, userInfo, "$1******@");
    return std::regex_replace(out, query, "$1******");
}

void console_logger_callback(void* context, int level, const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    print_masked(context, level, format, args);
}

std::string message_after_prefix(const char* line) {
    const char* open = strchr(line, ']');
    if (!open || !open[1]) return {};
    const char* text = open + 1;
    const char* close = strchr(text, ']');
    return close ? std::string(text, close - text) : std::string(text);
}

void error_logger_callback(void* context, int level, const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    va_list copy;
    va_copy(copy, args);
    print_masked(context, level, format, copy);
    va_end(copy);

    char formatted[1024];
    av_log_format_line(context, level, format, args, formatted, sizeof formatted, &g_print_prefix);
    const std::string masked = mask_url_secrets(formatted);
    const char* line = masked.c_str();
    if (g_first_message) {
        append(line);
        g_first_message = false;
        return;
    }
    if (level > AV_LOG_WARNING) return;
    std::string text = message_after_prefix(line);
    if (text.empty()) return;
    uint64_t frame = static_cast<uint64_t>(g_message_log_frame.load());
    if (frame - g_last_written_frame <= 4) return;
    std::string entry = "Frame# " + std::to_string(static_cast<int64_t>(frame)) + "\n" +
                        (level <= AV_LOG_ERROR ? "ERROR: " : "WARNING: ") + text;
    append(entry.c_str());
    g_last_written_frame = frame;
}

void install_error_logger(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log_path = path;
        g_first_message = true;
        g_last_written_frame = 0;
    }
    av_log_set_callback(error_logger_callback);
    av_log(nullptr, AV_LOG_ERROR, "ErrorLogger\n");
}
