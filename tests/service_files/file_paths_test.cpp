// The one path resolver: shares below the share root and confinement to the file roots.
#include "core/VAPIException.h"
#include "storage/FilePaths.h"
#include "storage/NetworkShare.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace sarnel::storage;

namespace {

// Returns the error code of the refusal, or 0 when the path is accepted, so a path that wrongly
// passes fails the comparison with EACCES. Other exception types are not caught.
int refusal(const std::string& path, const PathSettings& settings) {
    try {
        localPath(path, settings);
        return 0;
    } catch (const sarnel::core::VAPIException& e) {
        return e.code();
    }
}

}  // namespace

TEST(FilePaths, SharesMapBelowTheShareRoot) {
    PathSettings settings;
    settings.shareRoot = "/srv/shares";
    // Both slash styles name a share, and dot segments are folded as long as they stay inside it.
    // A drive path is not a share, so only its slashes change.
    const struct {
        const char* client;
        const char* local;
    } cases[] = {
        {"\\\\server\\media\\clips\\a.mxf", "/srv/shares/server/media/clips/a.mxf"},
        {"//server/media/clips/a.mxf", "/srv/shares/server/media/clips/a.mxf"},
        {"\\\\server\\media", "/srv/shares/server/media"},
        {"\\\\server\\media\\x\\..\\b.mxf", "/srv/shares/server/media/b.mxf"},
        {"/media/clips/./a.mxf", "/media/clips/a.mxf"},
        {"C:\\media\\a.mxf", "C:/media/a.mxf"},
    };
    for (const auto& c : cases) EXPECT_EQ(localPath(c.client, settings), c.local) << c.client;
    // The first path would still lie below the share root, in "other" on the same server. It is
    // refused because the limit is the share, not the server or the share root.
    for (const char* escape :
         {"\\\\server\\media\\..\\other\\a", "\\\\server\\media\\..\\..\\..\\etc\\passwd",
          "\\\\..\\..\\etc\\passwd", "//server/../../etc"})
        EXPECT_EQ(refusal(escape, settings), EACCES) << escape;
    // Stops the test on an empty result, which the next line would dereference.
    ASSERT_TRUE(shareOf("\\\\server\\media\\x"));
    EXPECT_EQ(shareOf("\\\\server\\media\\x")->unc(), "\\\\server\\media");
    EXPECT_FALSE(shareOf("/media/x"));
    EXPECT_FALSE(shareOf("\\\\server"));
}

TEST(FilePaths, FileRootsConfineCanonicalPaths) {
    vt::TempDir dir("roots");
    const auto root = dir / "media";
    vt::fs::create_directories(root / "sub");
    vt::fs::create_directories(dir / "secret");
    vt::fs::create_symlink(dir / "secret", root / "link");
    PathSettings settings;
    // Blanks around the separator are trimmed, and a root that does not exist is kept.
    settings.fileRoots = splitRoots(" " + root.string() + " ; /nonexistent/root ");
    ASSERT_EQ(settings.fileRoots.size(), 2u);
    // new.mxf does not exist yet: a path for a file still to be written is accepted.
    EXPECT_EQ(localPath((root / "sub" / "new.mxf").string(), settings),
              (root / "sub" / "new.mxf").string());
    EXPECT_EQ(localPath(root.string(), settings), root.string());
    // The link lies inside the root but its target does not, so links are resolved before the
    // comparison. "mediax" begins with the text of the root without being below it, so a plain
    // prefix test would let it through.
    for (const auto& escape :
         {(root / ".." / "secret" / "a").string(), (root / "link" / "a").string(),
          (dir / "mediax").string(), std::string("/etc/passwd"), std::string("relative/a.mxf")})
        EXPECT_EQ(refusal(escape, settings), EACCES) << escape;
}

TEST(FilePaths, SpecialFilesAndMountPoints) {
    vt::TempDir dir("special");
    const auto fifo = dir / "pipe";
    ASSERT_EQ(vt::run("mkfifo " + vt::shellQuote(fifo.string())).exit_code, 0);
    EXPECT_TRUE(isSpecialFile(fifo.string()));
    EXPECT_TRUE(isSpecialFile("/dev/null"));
    EXPECT_FALSE(isSpecialFile(dir.path().string()));
    // A missing path gets a plain false, here and for mount points, not an exception.
    EXPECT_FALSE(isSpecialFile((dir / "missing").string()));
    EXPECT_TRUE(isMountPoint("/proc"));
    EXPECT_FALSE(isMountPoint(dir.path().string()));
    EXPECT_FALSE(isMountPoint((dir / "missing").string()));
}
