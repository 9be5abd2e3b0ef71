// What a client sent, made fit for the log: one line, no quotes or markup as sent, and of a
// bounded length, so that request text can neither forge log lines nor plant a script (PHP,
// HTML) in a log file, nor fill it.
#pragma once

#include <cstddef>
#include <string>

namespace sarnel::core {

// Bytes of a client's text that a log line keeps.
inline constexpr std::size_t kLoggedTextLimit = 1024;
// Bytes of a printed request body that the trace line keeps.
inline constexpr std::size_t kLoggedBodyLimit = 8192;

// The text with secrets masked, backslash, quotes, "<", ">" and control characters escaped
// ("\x3c"), cut after `limit` bytes of the original with the full size noted.
std::string requestText(const std::string& text, std::size_t limit = kLoggedTextLimit);
// A printed JSON document (whose strings are escaped already) with "<" and ">" written as
// JSON escapes, cut after `limit` bytes.
std::string requestJson(const std::string& json, std::size_t limit = kLoggedBodyLimit);
// One log line: control characters other than tab escaped, and no script opening tag ("<?"),
// so that no log file can serve as a PHP script.
std::string singleLine(const std::string& text);

}  // namespace sarnel::core
