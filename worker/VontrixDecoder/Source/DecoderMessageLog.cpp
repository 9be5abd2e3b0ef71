#include "DecoderMessageLog.h"

#include "MaskedLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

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

}  // namespace

std::string message_after_prefix(const char* line) {
    const char* open = strchr(line, ']');
    if (!open || !open[1]) return {};
    const char* text = open + 1;
    const char* close = strchr(text, ']');
    return close ? std::string(text, close - text) : std::string(text);
}

void error_logger_callback(void* context, int level, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    masked_log_callback(context, level, format, copy);
    va_end(copy);

    std::lock_guard<std::mutex> lock(g_log_mutex);
    char formatted[1024];
    av_log_format_line(context, level, format, args, formatted, sizeof formatted, &g_print_prefix);
    const std::string masked = MaskUrlSecrets(formatted);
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
    // The four-frame rule thins out decoder messages; the demuxer's (a cut or damaged file)
    // always reach the client.
    const AVClass* const* owner = static_cast<const AVClass* const*>(context);
    const AVClassCategory category = !owner || !*owner        ? AV_CLASS_CATEGORY_NA
                                     : (*owner)->get_category ? (*owner)->get_category(context)
                                                              : (*owner)->category;
    const bool demuxer = category == AV_CLASS_CATEGORY_DEMUXER;
    if (!demuxer && frame - g_last_written_frame <= 4) return;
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
