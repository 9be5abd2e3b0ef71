#include "DecoderMessageLog.h"

#include "MaskedLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

std::atomic<int64_t> g_message_log_frame{0};

namespace {

// FFmpeg's lines may arrive in pieces (a warning's text, then its line end in a second call):
// each thread gathers its pieces into one line before it is judged.
constexpr size_t kMaxLine = 1024;

struct PendingLine {
    std::string text;
    int level = AV_LOG_QUIET;
    bool demuxer = false;
};

std::mutex g_log_mutex;  // entries from several decoding threads stay whole
std::string g_log_path;
uint64_t g_last_written_frame = 0;
bool g_first_message = true;
std::atomic<bool> g_reading_packets{false};
std::atomic<int64_t> g_frame_errors{0};
thread_local int t_print_prefix = 1;
thread_local PendingLine t_pending;

void append(const char* text) {
    FILE* f = fopen(g_log_path.c_str(), "a");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

bool fromDemuxer(void* context) {
    const AVClass* const* owner = static_cast<const AVClass* const*>(context);
    if (!owner || !*owner) return false;
    const AVClassCategory category =
        (*owner)->get_category ? (*owner)->get_category(context) : (*owner)->category;
    return category == AV_CLASS_CATEGORY_DEMUXER;
}

// One whole line of a message: written as an entry when it is an error or a warning.
void writeEntry(const PendingLine& line) {
    if (line.level > AV_LOG_WARNING) return;
    const std::string text = message_after_prefix(line.text.c_str());
    if (text.empty()) return;
    const bool error = line.level <= AV_LOG_ERROR || (line.demuxer && g_reading_packets);
    if (error && g_reading_packets) ++g_frame_errors;
    const uint64_t frame = static_cast<uint64_t>(g_message_log_frame.load());
    // The four-frame rule thins out decoder messages; the demuxer's (a cut or damaged file)
    // always reach the client.
    if (!line.demuxer && frame - g_last_written_frame <= 4) return;
    std::string entry = "Frame# " + std::to_string(static_cast<int64_t>(frame)) + "\n" +
                        (error ? "ERROR: " : "WARNING: ") + text;
    if (entry.back() != '\n') entry += '\n';
    append(entry.c_str());
    g_last_written_frame = frame;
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

    char formatted[kMaxLine];
    av_log_format_line(context, level, format, args, formatted, sizeof formatted, &t_print_prefix);
    PendingLine& pending = t_pending;
    if (pending.text.empty()) {
        pending.level = level;
        pending.demuxer = fromDemuxer(context);
    } else {
        pending.level = std::min(pending.level, level);
    }
    pending.text += formatted;
    // A piece without its line end waits for the rest (FFmpeg prints the next piece without
    // a prefix); an overlong line is judged as it stands.
    if (pending.text.back() != '\n' && pending.text.size() < kMaxLine) return;
    PendingLine line;
    std::swap(line, pending);

    std::lock_guard<std::mutex> lock(g_log_mutex);
    const std::string masked = MaskUrlSecrets(line.text);
    line.text = masked;
    if (g_first_message) {
        append(line.text.c_str());
        g_first_message = false;
        return;
    }
    writeEntry(line);
}

void install_error_logger(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log_path = path;
        g_first_message = true;
        g_last_written_frame = 0;
    }
    g_reading_packets = false;
    g_frame_errors = 0;
    av_log_set_callback(error_logger_callback);
    av_log(nullptr, AV_LOG_ERROR, "ErrorLogger\n");
}

void message_log_reading_packets(bool reading) { g_reading_packets = reading; }

int64_t take_frame_syntax_errors() { return g_frame_errors.exchange(0); }
