// The process's device-driver manager. Each case runs in a process of its own (it ends with the
// process's shut-down).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CbDeviceDriverManager.h"
#include "Clock.h"
#include "EditorTestKit.h"
#include "Shutdown.h"

namespace {

using namespace editor_test;
using Texts = std::vector<std::string>;

// Takes the iterator by value, so the caller's own position does not move. The walk ends at the
// first null; the guard stops it after 100 steps, so an iterator that never ends shows up as a
// wrong list instead of a hang.
Texts walk(CbDeviceDriverManagerIter it) {
    Texts out;
    for (int guard = 0; *it && guard < 100; ++it, ++guard) out.emplace_back((*it)->name().c_str());
    return out;
}

Texts failedPlugins() {
    Texts out;
    for (const WideString& name : CbDeviceDriverManager::getFailedPlugins())
        out.push_back(narrow(name));
    return out;
}

// Used both before the first init and after a shut-down, since the two states must look the same
// to callers. The iterator is tried with one definite type and with eAnyResource, because both
// must give null at once when there is no manager to walk.
void expectNoManager() {
    EXPECT_EQ(CbDeviceDriverManager::theDeviceDriverManager(), nullptr);
    EXPECT_FALSE(CbDeviceDriverManager::isAvailable(NarrowString("A")));
    EXPECT_EQ(CbDeviceDriverManager::numDrivers(), 0u);
    EXPECT_STREQ(CbDeviceDriverManager::driverName(0).c_str(), "");
    EXPECT_TRUE(failedPlugins().empty());
    for (CbResourceType type : {CbResourceType(6), eAnyResource})
        EXPECT_EQ(*CbDeviceDriverManagerIter(true, 0, type), nullptr);
}

class DriverManager : public ::testing::Test {
  protected:
    // The visit starts at the drawn number modulo the count of libraries. 12 leaves no remainder
    // for the folders of one to four libraries used here; a folder of five would start at position
    // 2 and upset the expected orders.
    void SetUp() override { pinMsecsNow(clockForFirstDraw(12)); }  // folder order
    // Runs before the fixture's members are destroyed, so the log and the driver folder still
    // exist while the drivers unload. The first case has already shut down in its body, so a
    // second run has to be harmless.
    void TearDown() override { Shutdown::run(Shutdown::eNormalExit); }
    LogRecorder log;
    vt::TempDir dir{"drivers"};
};

TEST_F(DriverManager, QueriesWithoutAManagerAnswerEmpty) {
    expectNoManager();
    fillDriverFolder(dir, {"A", "C"});
    CbDeviceDriverManager::init(wide(dir.path().string()), Cb::Ptr<iTaskLog>());
    EXPECT_EQ(CbDeviceDriverManager::numDrivers(), 2u);
    Shutdown::run(Shutdown::eNormalExit);
    expectNoManager();
    // Unloading follows the order of loading, A before C.
    EXPECT_EQ(
        log.startingWith("------ Unloading"),
        (Texts{"------ Unloading plugin : A ------\n", "------ Unloading plugin : C ------\n"}));
    // a shut-down process loads nothing more
    CbDeviceDriverManager::init(wide(dir.path().string()), Cb::Ptr<iTaskLog>());
    // The folder still holds the two libraries that loaded earlier, so the zero comes from the
    // shut-down state and not from a lack of drivers.
    EXPECT_EQ(CbDeviceDriverManager::numDrivers(), 0u);
}

// The folders share no library, so anything taken from the second one would show in the count, the
// names or the failed list.
TEST_F(DriverManager, OnlyTheFirstInitLoads) {
    vt::TempDir other("other");
    fillDriverFolder(dir, {"A", "B", "oldver"});
    fillDriverFolder(other, {"C"});
    // The test keeps its own reference to each record, so it can still read them after the task
    // logs that filled them are destroyed.
    auto first = std::make_shared<TaskLogRecord>();
    auto second = std::make_shared<TaskLogRecord>();
    CbDeviceDriverManager::init(wide(dir.path().string()), recordingTaskLog(first));
    CbDeviceDriverManager::init(wide(other.path().string()), recordingTaskLog(second));

    EXPECT_NE(CbDeviceDriverManager::theDeviceDriverManager(), nullptr);
    EXPECT_EQ(CbDeviceDriverManager::numDrivers(), 2u);
    EXPECT_STREQ(CbDeviceDriverManager::driverName(1).c_str(), "B");
    // Index 2 is one past the last loaded driver. The rejected oldver takes up no index, so the
    // answer is an empty name.
    EXPECT_STREQ(CbDeviceDriverManager::driverName(2).c_str(), "");
    EXPECT_EQ(failedPlugins(), Texts{"oldver"});
    EXPECT_TRUE(second->progress.empty());
    EXPECT_TRUE(second->messages.empty());
    EXPECT_EQ(second->destroyed, 1);  // the second call let go of its task log
    EXPECT_EQ(first->destroyed, 1);

    // Progress is reported for each of the three libraries visited, but the initialising messages
    // below come only from the two that stayed loaded.
    EXPECT_EQ(first->progress.size(), 3u);
    using Message = std::pair<std::string, int>;
    EXPECT_EQ(first->messages, (std::vector<Message>{{"Initialising plugin : A", 0},
                                                     {"Initialising plugin : B", 0}}));
    // every driver is loaded before any is told that enumeration is over
    EXPECT_EQ(
        log.startingWith("hook"),
        (Texts{"hook A postLoad\n", "hook B postLoad\n", "hook oldver postLoad\n",
               "hook oldver preUnload\n", "hook A postEnumeration\n", "hook B postEnumeration\n"}));
}

TEST_F(DriverManager, IteratorsHandOutResourcesOfTheWantedType) {
    fillDriverFolder(dir, {"A", "B", "C", "untyped"});  // types 5, 6 | none | 6 | untyped
    CbDeviceDriverManager::init(wide(dir.path().string()), Cb::Ptr<iTaskLog>());
    ASSERT_EQ(CbDeviceDriverManager::numDrivers(), 4u);
    struct Case {
        // False ends the walk after the first driver that has a match: from 0 with type 6 it gives
        // A.1 and never reaches C.0. A driver without a match does not count, so from 1 it passes
        // B and gives C.0.
        bool all;
        // An index into the drivers in load order, not into their resources: A is 0, B 1, C 2 and
        // untyped 3.
        int32_t start;
        int type;
        Texts resources;
    };
    const Case cases[] = {
        {true, 0, 6, {"A.1", "C.0"}},
        {true, 0, 1000, {"A.0", "A.1", "C.0"}},  // the untyped component is passed over
        {true, 0, 7, {}},
        {true, 0, 5, {"A.0"}},
        {false, 1, 6, {"C.0"}},
        {false, 0, 6, {"A.1"}},
        {true, 3, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " from " + std::to_string(c.start));
        EXPECT_EQ(walk(CbDeviceDriverManagerIter(c.all, c.start, CbResourceType(c.type))),
                  c.resources);
    }
}

// A name must match exactly to count as available. The library bad lies in the folder but fails to
// load, so it is unavailable and appears in the failed list instead.
TEST_F(DriverManager, AvailabilityIsCaseSensitive) {
    fillDriverFolder(dir, {"A", "C", "bad"});
    CbDeviceDriverManager::init(wide(dir.path().string()), Cb::Ptr<iTaskLog>());
    struct Case {
        const char* name;
        bool available;
    };
    for (Case c : {Case{"A", true}, Case{"C", true}, Case{"a", false}, Case{"c", false},
                   Case{"bad", false}, Case{"", false}})
        EXPECT_EQ(CbDeviceDriverManager::isAvailable(NarrowString(c.name)), c.available) << c.name;
    EXPECT_EQ(failedPlugins(), Texts{"bad"});
}

TEST_F(DriverManager, FilterChoosesTheDrivers) {
    fillDriverFolder(dir, {"A", "B", "C"});
    // The filter returns true for the names to keep, so A is left out here while B and C load.
    CbDeviceDriverManager::init(
        wide(dir.path().string()),
        [](const WideString& name) { return !(name == WideString(L"A")); }, Cb::Ptr<iTaskLog>());
    EXPECT_FALSE(CbDeviceDriverManager::isAvailable(NarrowString("A")));
    EXPECT_TRUE(CbDeviceDriverManager::isAvailable(NarrowString("C")));
    // B is loaded too but has no components, so C.0 is all that remains once A's two resources are
    // gone.
    EXPECT_EQ(walk(CbDeviceDriverManagerIter(true, 0, eAnyResource)), Texts{"C.0"});
}

}  // namespace
