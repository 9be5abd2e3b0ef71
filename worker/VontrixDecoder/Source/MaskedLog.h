// FFmpeg's own log lines as the worker prints them: the credentials and query values of every
// URL in a line are masked, as in the worker's own lines (an input name may carry a password
// or a signed token).
#pragma once

#include <cstdarg>
#include <string>

// The text with each URL's user information and query replaced by "******".
std::string MaskUrlSecrets(const std::string& text);

// FFmpeg's default printing (level filter, component prefix, standard error), masked.
void masked_log_callback(void* context, int level, const char* format, va_list args);

// Makes masked_log_callback FFmpeg's log callback.
void install_masked_log();
