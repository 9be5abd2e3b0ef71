/*
 * Formats a message into a fixed buffer, cutting it at 1023 characters, and passes it to the
 * installed hook or stderr.
 */
#include "FrameImageLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vontrix::worker {

namespace {
std::mutex g_hook_lock;
FrameImageLogHook g_hook;
}  // namespace

void SetFrameImageLog(FrameImageLogHook hook) {
    std::lock_guard<std::mutex> guard(g_hook_lock);
    g_hook = std::move(hook);
}

void FrameImageLog(const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // Held during the hook call, so a hook must not log or set a hook itself.
    std::lock_guard<std::mutex> guard(g_hook_lock);
    if (g_hook)
        g_hook(line);
    else
        fprintf(stderr, "%s\n", line);
}

}  // namespace vontrix::worker
