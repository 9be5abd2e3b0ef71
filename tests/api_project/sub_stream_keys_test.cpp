// Project keys and sub-stream GUIDs kept apart, with real workers on one table: a sub-stream
// GUID handed to the exports that end or delete projects reaches no project, and no project
// can be created under another project's sub-stream GUID.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "project_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kClipFrames = 1000;  // long enough to catch its worker at work

class SubStreamKeys : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        wt::initLibrary();
        clip = new std::string(
            vt::makeMedia("keys.nut", "-f lavfi -i testsrc2=s=640x360:r=25:d=40 -c:v ffv1")
                .string());
    }
    static void TearDownTestSuite() { delete clip; }
    static std::string* clip;
};
std::string* SubStreamKeys::clip = nullptr;

std::set<std::string> filesOf(const vt::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
    return names;
}

int32_t pauseRequest(const std::string& key, int32_t request) {
    return Vontrix_ProjectPause(key.c_str(), &request);
}

// The other project's GUID given to Terminate and Delete while it runs (held in pause so that
// it still runs): nothing of it is ended or removed, and it ends "analyzed" with every row.
TEST_F(SubStreamKeys, EndingAndDeletingByAStreamGuidLeaveItsProjectAlone) {
    vt::TempDir dir("victim"), other("other");
    wt::Project victim = wt::createProject(*clip, dir, "victim");
    ASSERT_EQ(victim.create_result, 0);
    const std::string guid = victim.allOfKind(VONTRIX_STREAM_VIDEO).front()->sub_guid;
    ASSERT_EQ(wt::initProject(victim, wt::analysisSettings(victim, ANALYSE_VIDEO)), 0);
    ASSERT_EQ(Vontrix_Project_Start(victim.key.c_str()), 0);
    ASSERT_TRUE(vt::waitUntil(
        [&] { return pauseRequest(victim.key, STATUS_PAUSE) == VONTRIX_RESULT_OK; }, 60s, 10ms));
    ASSERT_TRUE(vt::waitUntil([&] { return fs::exists(dir / (guid + "_video.bin")); }, 60s, 10ms));
    const std::set<std::string> before = filesOf(dir);

    EXPECT_EQ(Vontrix_Project_Terminate(guid.c_str()), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    int32_t stop = STATUS_STOP;
    EXPECT_EQ(Vontrix_ProjectStopAnalysis(guid.c_str(), &stop),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    for (const vt::TempDir* folder : {&dir, &other}) {
        pt::FolderText text(folder->dir());
        EXPECT_EQ(Vontrix_Project_Delete(guid.c_str(), text.text, 0),
                  VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    }
    for (const std::string& name : before) EXPECT_TRUE(fs::exists(dir / name)) << name;
    VontrixProjectInfo status{};
    ASSERT_EQ(Vontrix_GetStatus(victim.key.c_str(), &status), 0);
    EXPECT_EQ(status.is_running, STATUS_PAUSE);

    ASSERT_EQ(pauseRequest(victim.key, STATUS_RUNNING), 0);
    status = wt::waitForStatus(
        victim.key,
        [](const VontrixProjectInfo& s) { return s.is_finished == 1 && s.is_running == 0; }, 120s);
    EXPECT_EQ(status.is_finished, 1);
    EXPECT_EQ(status.is_running, 0);
    VontrixFrameResult last{};
    ASSERT_EQ(Vontrix_GetNumOfFrames(victim.key.c_str(), &last), 0);
    EXPECT_EQ(last.frame + 1, kClipFrames);
    EXPECT_EQ(Vontrix_Project_Terminate(victim.key.c_str()), 0);
    for (const std::string& name : before) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A key equal to a live project's sub-stream GUID is refused, so lookups by that key can never
// reach the other project; the project's own key is refused the same way.
TEST_F(SubStreamKeys, CreateRefusesAnotherProjectsStreamGuidAsKey) {
    vt::TempDir dir("owner"), other("thief");
    wt::Project owner = wt::createProject(*clip, dir, "owner");
    ASSERT_EQ(owner.create_result, 0);
    const std::string guid = owner.allOfKind(VONTRIX_STREAM_VIDEO).front()->sub_guid;
    EXPECT_EQ(wt::createProject(*clip, other, guid).create_result,
              VONTRIX_RESULT_ERROR_GUID_ALREADY_USED);
    EXPECT_EQ(wt::createProject(*clip, other, "owner").create_result,
              VONTRIX_RESULT_ERROR_GUID_ALREADY_USED);
    EXPECT_EQ(Vontrix_GetNumOfActiveProjects(), 1);
    EXPECT_EQ(Vontrix_Project_Terminate(owner.key.c_str()), 0);
}

}  // namespace
