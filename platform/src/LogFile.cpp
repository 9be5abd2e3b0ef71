/*
 * Appends timestamped lines to a log file that several processes may share. Each call opens,
 * locks, writes and closes by itself, so no descriptor is kept between calls.
 */
#include "platform/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vontrix::platform {

std::string utcTimeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[16];
    // Milliseconds are cut, not rounded: 45999999 ns gives .045.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

bool appendLogLine(const std::string& path, std::string_view message) {
    std::string line = utcTimeOfDay();
    line += " : ";
    line += message;
    line += '\n';

    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    size_t done = 0;
    // write may take only part of the line, so the loop goes on from done; the lock keeps lines of
    // other callers out of the gap.
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    flock(fd, LOCK_UN);
    close(fd);
    return done == line.size();
}

}  // namespace vontrix::platform
