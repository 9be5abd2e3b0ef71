// Decoder message log: FFmpeg's errors and warnings, each tagged with the frame at which it
// occurred, in "<video sub guid>.ERROR.log".
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

// Frame number the next counted frame will receive; updated for every queued picture.
extern std::atomic<int64_t> g_message_log_frame;

// Installs the log callback writing to path and writes the file's first line.
void install_error_logger(const std::string& path);

// From now on the demuxer reads the input's packets: its warnings are damage of the input
// (a corrupt or cut packet) and are logged as errors, so that clients see them as syntax
// errors. Its warnings while the input is opened and probed keep their level.
void message_log_reading_packets(bool reading);

// Errors logged since the last call (the syntax errors of the frame being decoded); the count
// starts again at 0.
int64_t take_frame_syntax_errors();

// The callback (FFmpeg's av_log callback signature).
void error_logger_callback(void* context, int level, const char* format, va_list args);

// Text of a formatted FFmpeg line after its component prefix, or empty when it has none.
std::string message_after_prefix(const char* line);
