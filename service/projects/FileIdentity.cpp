/*
 * Takes a file's identity from one stat call and judges from its time stamps whether that identity
 * can be relied on to differ after the next change.
 */
#include "FileIdentity.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

namespace sarnel::projects {

namespace {

// Well above the kernel's timestamp granularity (one clock tick).
constexpr int64_t kSettledAfterNs = 100'000'000;

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified_ns = nanoseconds(st.st_mtim);
    id.changed_ns = nanoseconds(st.st_ctim);
    return id;
}

// Compares the later of the two times with the wall clock. A change 40 ms ago is not settled, one
// 200 ms ago is; a time stamp in the future gives a negative age and counts as not settled.
bool settled(const FileIdentity& identity) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t latest =
        identity.changed_ns > identity.modified_ns ? identity.changed_ns : identity.modified_ns;
    return nanoseconds(now) - latest > kSettledAfterNs;
}

}  // namespace sarnel::projects
