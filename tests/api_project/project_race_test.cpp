// Several processes on one project at once: uses added and given up without the lock, the uses
// of a process that died, and a format probe whose project is ended and whose slot is taken by
// another project while it waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "VontrixAPI.h"
#include "platform/SharedMemory.h"
#include "platform/SharedNames.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using pt::FolderText;

// The table as every process maps it, to read what no export gives: use counts and workers.
const VontrixSharedTable& table() {
    static vontrix::platform::SharedMemory* view = [] {
        auto* m = new vontrix::platform::SharedMemory;
        m->open(vontrix::platform::sharedObjectName("table"), sizeof(VontrixSharedTable));
        return m;
    }();
    return *static_cast<const VontrixSharedTable*>(view->data());
}

class ProjectRaces : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char16_t buffer[512] = {};
        std::u16string dir = pt::wide(vt::binDir().string() + "/");
        std::memcpy(buffer, dir.data(), dir.size() * 2);
        ASSERT_EQ(Vontrix_Init_DLL(buffer), 0);
    }
    void TearDown() override {
        Vontrix_SetWaitingTimoutInterval(150);
        Vontrix_Project_TerminateAll();
    }
};

// A project file in dir, as a project that ran once left it.
void writeProject(const vt::TempDir& dir, const std::string& key) {
    pt::FixtureProject p;
    p.key = key;
    p.input = "/media/" + key + ".mp4";
    p.folder = dir.dir();
    p.video_guid = key + "-video";
    p.analysis_mode = ANALYSE_VIDEO;
    pt::writeProjectFile(dir.dir() + key + "_project.bin", p, pt::Layout::V4);
}

TEST_F(ProjectRaces, OpenTerminatePairsWithoutWaitingKeepTheUseCount) {
    vt::TempDir dir("pairs");
    writeProject(dir, "shared");
    FolderText folder(dir.dir());
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_Open("shared", folder.text, info.get()), 0);
    const int index = Vontrix_FindProjectSlot("shared", 0);
    ASSERT_GE(index, 0);
    Vontrix_SetWaitingTimoutInterval(0);  // every process goes on without the lock

    const std::string go = (dir / "go").string();
    std::vector<std::unique_ptr<vt::ChildProcess>> users;
    for (int i = 0; i < 4; ++i)
        users.push_back(std::make_unique<vt::ChildProcess>(
            PROJECT_USER, std::vector<std::string>{"pairs", "shared", dir.dir(), "300", go}));
    std::ofstream(go).put('\n');
    for (auto& u : users) {
        std::string line;
        ASSERT_TRUE(u->readLine(&line, 60000));
        EXPECT_EQ(line, "unexpected 0") << "every pair opens and gives back one use";
        u->wait();
    }
    EXPECT_EQ(table().slots[index].use_count, 1u) << "only this process's use is left";
    EXPECT_EQ(Vontrix_Project_Terminate("shared"), 0);
    EXPECT_EQ(table().slots[index].use_count, 0u);
    EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 0);
}

TEST_F(ProjectRaces, UsesOfAProcessThatDiedDoNotKeepTheProjectOpen) {
    vt::TempDir dir("orphan");
    writeProject(dir, "orphan");
    {
        vt::ChildProcess user(PROJECT_USER, {"hold", "orphan", dir.dir()});
        std::string line;
        ASSERT_TRUE(user.readLine(&line));
        ASSERT_EQ(line, "open 0");
        user.kill(SIGKILL);
        user.wait();
    }
    ASSERT_EQ(Vontrix_IsProjectOpened("orphan"), 0);
    FolderText folder(dir.dir());
    EXPECT_EQ(Vontrix_Project_Delete("orphan", folder.text, 0), 0);
    EXPECT_EQ(Vontrix_IsProjectOpened("orphan"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir / "orphan_project.bin"));
    EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 0);

    // A live user's use is kept: a second process opens, the project stays open.
    writeProject(dir, "held");
    vt::ChildProcess user(PROJECT_USER, {"hold", "held", dir.dir()});
    std::string line;
    ASSERT_TRUE(user.readLine(&line));
    ASSERT_EQ(line, "open 0");
    EXPECT_EQ(Vontrix_Project_Delete("held", folder.text, 0),
              VONTRIX_RESULT_ERROR_CANNOT_DELETE_ACTIVE_PROJECT);
}

TEST_F(ProjectRaces, AProbeWhoseSlotWasRetakenLeavesTheOtherProjectAlone) {
    vt::TempDir dir("probe");
    const fs::path fifo = dir / "live.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The probe's worker blocks opening the FIFO, so the Create waits in its probe.
    vt::ChildProcess creator(PROJECT_USER, {"create", fifo.string(), dir.dir(), "probing"});
    int index = -1;
    for (int i = 0; i < 2000; ++i) {
        index = Vontrix_FindProjectSlot("probing", 0);
        if (index >= 0 && table().slots[index].process_id != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(index, 0);
    ASSERT_NE(table().slots[index].process_id, 0u) << "the probe's worker is recorded";

    creator.kill(SIGSTOP);
    EXPECT_EQ(Vontrix_Project_Terminate("probing"), 0);
    FolderText folder(dir.path().string());
    auto info = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_Project_Create(u"/media/other.mp4", folder.text, info.get(), "other", nullptr,
                                     nullptr, static_cast<int32_t>(DIRECT_DECODING)),
              0);
    ASSERT_EQ(Vontrix_FindProjectSlot("other", 0), index) << "the same slot, taken again";
    creator.kill(SIGCONT);
    std::string line;
    ASSERT_TRUE(creator.readLine(&line, 30000));
    EXPECT_NE(line, "create 0");

    EXPECT_EQ(Vontrix_FindProjectSlot("other", 0), index) << "the other project keeps its slot";
    EXPECT_EQ(table().slots[index].use_count, 1u);
    EXPECT_EQ(std::string(table().slots[index].guid), "other");
    EXPECT_EQ(table().slots[index].process_id, 0u);
    EXPECT_EQ(Vontrix_Project_Terminate("other"), 0);
}

}  // namespace
