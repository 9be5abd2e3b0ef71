// Opens below a folder: nothing on the way may lead out of it.
#include "platform/OpenBeneath.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using vontrix::platform::descriptorPath;
using vontrix::platform::openBeneath;

// Builds a tree with links leading out of root and links staying inside it, then opens paths from
// one folder descriptor. A path counts as accepted only if descriptorPath reports the expected
// real location.
TEST(OpenBeneath, StaysBelowTheFolderAndFollowsNoLink) {
    vt::TempDir dir("beneath");
    const auto root = dir / "root";
    vt::fs::create_directories(root / "sub");
    vt::fs::create_directories(dir / "secret");
    std::ofstream(root / "sub" / "file") << "x";
    std::ofstream(dir / "secret" / "file") << "secret";
    vt::fs::create_directory_symlink(dir / "secret", root / "out");
    // This link stays inside root, so refusing it shows that links are rejected as links, wherever
    // they point.
    vt::fs::create_directory_symlink(root / "sub", root / "in");
    vt::fs::create_symlink("/proc/self/cwd", root / "magic");
    const int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    const int file = openBeneath(folder, "sub/./file", O_RDONLY);
    ASSERT_GE(file, 0);
    EXPECT_EQ(descriptorPath(file), (root / "sub" / "file").string());
    ::close(file);
    const int self = openBeneath(folder, "", O_PATH | O_DIRECTORY);
    ASSERT_GE(self, 0);
    EXPECT_EQ(descriptorPath(self), root.string());
    ::close(self);

    // Each a way out, or a link that a resolved path never holds.
    for (const char* path : {"../secret/file", "sub/../../secret/file", "/etc/hostname", "out/file",
                             "in/file", "magic/x", "out"}) {
        // A successful call leaves errno alone, so a value from the previous path could otherwise
        // pass the check below.
        errno = 0;
        const int fd = openBeneath(folder, path, O_RDONLY);
        EXPECT_LT(fd, 0) << path;
        EXPECT_TRUE(errno == EXDEV || errno == ELOOP) << path << ": " << errno;
        if (fd >= 0) ::close(fd);
    }
    // A name that is merely absent must report ENOENT, so callers can tell it from a refused path.
    errno = 0;
    EXPECT_LT(openBeneath(folder, "sub/missing", O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
    ::close(folder);
}
