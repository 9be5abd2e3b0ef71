// Where the frame-image code reports failures: a hook the worker sets, else the error stream.
#pragma once

#include <functional>

namespace vontrix::worker {

// Receives one finished log line (no trailing newline).
using FrameImageLogHook = std::function<void(const char*)>;

// Routes the frame-image messages to `hook`; an empty hook sends them to stderr again.
void SetFrameImageLog(FrameImageLogHook hook);

// printf-style message to the hook (or stderr).
void FrameImageLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vontrix::worker
