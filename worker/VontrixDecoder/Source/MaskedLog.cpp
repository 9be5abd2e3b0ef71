/*
 * Formats FFmpeg's log lines itself and prints them to standard error after each URL in them has
 * passed through LoggableInputName. One lock covers formatting and printing, because the prefix
 * state carries over from one call to the next.
 */
#include "MaskedLog.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "WorkerDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::mutex g_print_mutex;  // FFmpeg logs from several threads; its prefix state is shared
int g_print_prefix = 1;

bool schemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool urlEnd(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '<' ||
           c == '>';
}

}  // namespace

std::string MaskUrlSecrets(const std::string& text) {
    std::string out;
    size_t done = 0;
    for (size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", done)) {
        size_t start = sep;
        while (start > done && schemeChar(text[start - 1])) --start;
        size_t end = sep + 3;
        while (end < text.size() && !urlEnd(text[end])) ++end;
        out += text.substr(done, start - done);
        out += LoggableInputName(text.substr(start, end - start));
        done = end;
    }
    return out + text.substr(done);
}

void masked_log_callback(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    std::lock_guard<std::mutex> lock(g_print_mutex);
    char line[1024];
    av_log_format_line(context, level, format, args, line, sizeof line, &g_print_prefix);
    fputs(MaskUrlSecrets(line).c_str(), stderr);
}

void install_masked_log() { av_log_set_callback(masked_log_callback); }
