// Folder removal, S3 addresses and system error texts.
#include "core/VAPIException.h"
#include "storage/RemoveFolder.h"
#include "storage/S3Url.h"
#include "storage/SystemErrorText.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using namespace sarnel;

TEST(Storage, S3Addresses) {
    for (const char* yes : {"s3://bucket/key", "S3://bucket/key"})
        EXPECT_TRUE(storage::isS3Url(yes)) << yes;
    for (const char* no : {"C:\\media\\a.mxf", "/media/a.mxf", "https://host/a", ""})
        EXPECT_FALSE(storage::isS3Url(no)) << no;
}

TEST(Storage, RemovesWholeFolders) {
    vt::TempDir dir("remove");
    const auto project = dir / "project1";
    std::filesystem::create_directories(project / "sub");
    std::ofstream(project / "sub" / "a.bin") << "data";
    EXPECT_TRUE(storage::removeFolder(project.string() + "/"));
    EXPECT_FALSE(std::filesystem::exists(project));
    EXPECT_TRUE(storage::removeFolder((dir / "missing").string()));
    EXPECT_FALSE(storage::removeFolder("s3://bucket/project1/"));
    EXPECT_TRUE(std::filesystem::exists(dir.path()));
}

TEST(Storage, SystemErrorTexts) {
    EXPECT_EQ(storage::windowsErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(storage::windowsErrorText(987654), "Unknown Error");
}
