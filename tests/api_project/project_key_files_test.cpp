// What a project's key decides about files: a project file is taken only under its own key's
// name, and deleting a project removes the files of exactly that key.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "VontrixAPI.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using pt::FolderText;

pt::FixtureProject fixture(const std::string& key, const vt::TempDir& dir) {
    pt::FixtureProject p;
    p.key = key;
    p.input = "/media/" + key + ".mp4";
    p.folder = dir.dir();
    p.video_guid = key + "-video";
    p.analysis_mode = ANALYSE_VIDEO;
    return p;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ProjectFileKeys, FilesThatDoNotNameTheirOwnKeyAreRefusedAndTakeNoSlot) {
    vt::TempDir dir("refused");
    const size_t size = 16 + sizeof(VontrixProjectSlot);
    std::string random(size, '\0');
    std::mt19937 gen(7);
    for (char& c : random) c = static_cast<char>(gen());
    writeBytes(dir / "random_project.bin", random);
    writeBytes(dir / "zeros_project.bin", std::string(size, '\0'));
    // A sound file of project "b" under the name of "a"; "b-video" is its video sub-stream.
    pt::writeProjectFile(dir.dir() + "a_project.bin", fixture("b", dir), pt::Layout::V4);
    pt::writeProjectFile(dir.dir() + "v3name_project.bin", fixture("v3other", dir), pt::Layout::V3);

    FolderText folder(dir.dir());
    for (const char* key : {"random", "zeros", "a", "b", "b-video", "v3name"}) {
        auto info = std::make_unique<VontrixProjectInfo>();
        EXPECT_EQ(Vontrix_Project_Open(key, folder.text, info.get()),
                  VONTRIX_RESULT_ERROR_GUID_NOT_FOUND)
            << key;
        EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 0) << key;
    }
    EXPECT_EQ(Vontrix_Project_TerminateAll(), 0);
    EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 0);
    // Delete of the whole folder finds no project in them either.
    EXPECT_EQ(Vontrix_Project_Delete("", folder.text, 0), 0);
    EXPECT_TRUE(fs::exists(dir / "a_project.bin"));

    // The same file under its own name is a project.
    fs::rename(dir / "a_project.bin", dir / "b_project.bin");
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_Open("b", folder.text, info.get()), 0);
    EXPECT_STREQ(info->guid, "b");
    EXPECT_EQ(Vontrix_Project_Terminate("b"), 0);
}

TEST(ProjectFileKeys, DeleteRemovesTheFilesOfExactlyThatKey) {
    struct Case {
        const char* key;
        const char* neighbour;  // a key that begins with key and one of "_" or "."
    } cases[] = {{"q", "q_1"}, {"p", "p.x"}, {"job.v1", "job.v1_a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        vt::TempDir dir("delete");
        std::set<std::string> mine, theirs;
        for (const std::string& key : {std::string(c.key), std::string(c.neighbour)}) {
            pt::writeProjectFile(dir.dir() + key + "_project.bin", fixture(key, dir),
                                 pt::Layout::V4);
            std::set<std::string>& names = key == c.key ? mine : theirs;
            names.insert(key + "_project.bin");
            for (const char* suffix : {"_format.bin", "_format.log", "_log.txt"}) {
                std::ofstream(dir / (key + suffix)) << "x";
                names.insert(key + suffix);
            }
        }
        FolderText folder(dir.dir());
        ASSERT_EQ(Vontrix_Project_Delete(c.key, folder.text, 0), 0);
        for (const std::string& n : mine) EXPECT_FALSE(fs::exists(dir / n)) << n;
        for (const std::string& n : theirs) EXPECT_TRUE(fs::exists(dir / n)) << n;
        EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 0);
    }
}

}  // namespace
