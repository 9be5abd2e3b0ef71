// The shared project table across real processes: lookups by key and sub-stream GUID, taking
// and freeing slots, the global lock's bounded wait and take-over, and the attach rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "platform/SharedEvent.h"
#include "platform/SharedMemory.h"
#include "platform/SharedNames.h"
#include "table/SharedTable.h"
#include "vontrix/strings.h"
#include "vontrix/table.h"

namespace {

using namespace vontrix;
using Clock = std::chrono::steady_clock;

// Runs one helper to its end and returns its first line of output. The helper has exited by the
// time this returns, so what the caller then sees is state left behind in the table. A helper that
// prints nothing gives an empty line, and its exit code is still checked.
std::string helperLine(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
    vt::ChildProcess child(TABLE_HELPER, args, env);
    std::string line;
    child.readLine(&line);
    EXPECT_EQ(child.wait(), 0) << args[0];
    return line;
}

// Clears by index, so it also frees slots taken by helpers that have exited and whose keys the
// test may not know.
void freeEverySlot() {
    for (int32_t i = 0; i < VONTRIX_MAX_PROJECTS; ++i) table::clearSlot(i);
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Slots outlive the process that took them, so they are cleared both before and after a test. The
// lock wait is reset too, because some tests set it to 0.
class SharedTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fatal assertion stops here, before any slot is touched in a table that could not be
        // attached.
        ASSERT_NE(table::sharedTable(), nullptr);
        freeEverySlot();
        Vontrix_SetWaitingTimoutInterval(150);
    }
    void TearDown() override { freeEverySlot(); }
};

// The first project is written by a helper that has already exited, the second by this process,
// and each lookup then runs in a new process. No answer can come from memory private to the
// finder.
TEST_F(SharedTableTest, ProjectTakenInOneProcessIsFoundInAnotherByKeyAndEverySubStreamGuid) {
    ASSERT_EQ(helperLine({"take", "proj-A", "video-guid-A", "audio-guid-A", "program-guid-A"}),
              "slot 0");
    EXPECT_EQ(Vontrix_FindProjectSlot("proj-A", 0), 0);
    EXPECT_EQ(Vontrix_IsProjectOpened("proj-A"), VONTRIX_RESULT_OK);
    EXPECT_EQ(table::slotAt(0)->last_event_frame, -1);

    int32_t mine = -1;
    ASSERT_EQ(table::takeSlot(&mine, table::TakeMode::NewProject), VONTRIX_RESULT_OK);
    ASSERT_EQ(mine, 1);
    std::strcpy(table::slotAt(1)->guid, "proj-B");
    std::strcpy(reinterpret_cast<char*>(table::slotAt(1)->decoding_options), "video-guid-B");

    // Match 0 compares the project key alone, while match 1 also accepts sub-stream GUIDs. So
    // "video-guid-A" gives -1 with 0 and slot 0 with 1, and a project key is found either way.
    const struct {
        const char* key;
        int match;
        std::string slot;
    } cases[] = {
        {"proj-A", 0, "0"},       {"proj-A", 1, "0"},         {"video-guid-A", 1, "0"},
        {"audio-guid-A", 1, "0"}, {"program-guid-A", 1, "0"}, {"video-guid-A", 0, "-1"},
        {"proj-B", 0, "1"},       {"video-guid-B", 1, "1"},   {"unknown", 1, "-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helperLine({"find", c.key, std::to_string(c.match)}), c.slot)
            << c.key << " match " << c.match;
    }
}

TEST_F(SharedTableTest, StreamEntriesAreSearchedBeyondTheAudioAndVideoCounts) {
    VontrixProjectInfo info{};
    const char* guids[] = {"v0", "a1", "data2", "a3"};
    const int32_t kinds[] = {VONTRIX_STREAM_VIDEO, VONTRIX_STREAM_AUDIO, 2, VONTRIX_STREAM_AUDIO};
    for (int i = 0; i < 4; ++i) {
        std::strcpy(info.streams[i].sub_guid, guids[i]);
        info.streams[i].kind = kinds[i];
    }
    // The counts add up to 3, yet "a3" sits at index 3. A search that stopped after 1 + 2 entries
    // would look at indexes 0 to 2 and miss it.
    info.num_of_video_streams = 1;
    info.num_of_audio_streams = 2;  // the data stream is not counted
    EXPECT_EQ(table::findStreamEntry(info, "a3"), 3);
    EXPECT_EQ(table::findStreamEntry(info, "v0"), 0);
    // Unused entries of the zeroed record hold an empty GUID, so comparing without a check for
    // empty input would return index 4 here.
    EXPECT_EQ(table::findStreamEntry(info, ""), -1);
    EXPECT_EQ(table::findStreamEntry(info, "missing"), -1);
}

TEST_F(SharedTableTest, EmptyAndUnknownKeysAreNotFound) {
    // A free slot is all zeros and its key field reads as an empty string, so an empty key has to
    // be refused before the comparison or it would match a free slot.
    EXPECT_EQ(Vontrix_FindProjectSlot("", 1), -1);
    EXPECT_EQ(Vontrix_FindProjectSlot(nullptr, 1), -1);
    EXPECT_EQ(Vontrix_IsProjectOpened(""), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_EQ(Vontrix_Free_Project(""), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
    EXPECT_EQ(Vontrix_ClearProjectSlot("nobody"), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

// A key of 40 characters fills its field and leaves no terminator, so comparisons must stop at 40.
// With an X added as character 41 the key still matches; with X as character 40 it does not.
TEST_F(SharedTableTest, KeyLongerThanFortyCharactersMatchesOnItsFirstForty) {
    const std::string forty(40, 'k');
    ASSERT_EQ(helperLine({"take", forty}), "slot 0");
    EXPECT_EQ(Vontrix_FindProjectSlot((forty + "X").c_str(), 0), 0);
    EXPECT_EQ(Vontrix_FindProjectSlot((std::string(39, 'k') + "X").c_str(), 0), -1);
    EXPECT_EQ(Vontrix_Free_Project((forty + "tail").c_str()), VONTRIX_RESULT_OK);
    EXPECT_EQ(Vontrix_IsProjectOpened(forty.c_str()), VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

// Four processes race for the slots without the global lock (wait 0): every slot goes to
// exactly one of them, the rest are told 2.
TEST_F(SharedTableTest, RacingProcessesTakeFortyDistinctSlotsAndThenGetResultTwo) {
    Vontrix_SetWaitingTimoutInterval(0);
    platform::SharedEvent* start = table::namedEvent("start", true);
    ASSERT_NE(start, nullptr);
    // The event is manual-reset and stays set once signalled, so a signal left from earlier would
    // let the takers run before all four are started.
    platform::resetEvent(start);
    std::vector<std::unique_ptr<vt::ChildProcess>> takers;
    for (int p = 0; p < 4; ++p) {
        takers.push_back(std::make_unique<vt::ChildProcess>(
            TABLE_HELPER,
            std::vector<std::string>{"take-many", "15", "racer" + std::to_string(p)}));
    }
    // Gives the helpers time to reach their wait, so that they compete. The result does not depend
    // on it: a late helper finds the event still set and goes straight on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::setEvent(start);

    // A multiset keeps repeated lines, so a slot handed out twice shows as a distinct count below
    // the total. Four helpers make 15 attempts each: 60 attempts for 40 slots leave 20 refusals.
    std::multiset<std::string> taken;
    int full = 0;
    for (auto& t : takers) {
        for (const std::string& line : t->readAll()) {
            if (line == "full")
                ++full;
            else
                taken.insert(line);
        }
        EXPECT_EQ(t->wait(), 0);
    }
    EXPECT_EQ(taken.size(), 40u);
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), 40u)
        << "a slot went to two processes";
    EXPECT_EQ(full, 20);

    int32_t index = -1;
    EXPECT_EQ(table::takeSlot(&index, table::TakeMode::NewProject),
              VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED);
    // Which racer won slot 7 differs from run to run, so its key is read from the table. It is
    // copied because freeing the slot zeroes the field.
    const std::string seventh = table::slotAt(7)->guid;
    ASSERT_EQ(Vontrix_Free_Project(seventh.c_str()), VONTRIX_RESULT_OK);
    const auto* bytes = reinterpret_cast<const uint8_t*>(table::slotAt(7));
    EXPECT_TRUE(
        std::all_of(bytes, bytes + sizeof(VontrixProjectSlot), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(table::takeSlot(&index, table::TakeMode::NewProject), VONTRIX_RESULT_OK);
    EXPECT_EQ(index, 7);
}

// The same race between threads of one process (run under ThreadSanitizer too).
TEST_F(SharedTableTest, RacingThreadsNeverShareASlot) {
    // Sized before the threads start and never resized, and each thread appends only to its own
    // element, so the test's own bookkeeping needs no lock.
    std::vector<std::vector<int32_t>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 10; ++i) {
                int32_t index = -1;
                // Eight threads make 80 attempts for 40 slots; refusals are dropped, so the total
                // below counts successes only.
                if (table::takeSlot(&index, table::TakeMode::LoadImage) == VONTRIX_RESULT_OK)
                    got[t].push_back(index);
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<int32_t> all;
    size_t count = 0;
    for (const auto& g : got) {
        all.insert(g.begin(), g.end());
        count += g.size();
    }
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(all.size(), 40u);
}

TEST_F(SharedTableTest, GlobalLockWaitIsBoundedAndALockLeftByAKilledHolderIsTakenOver) {
    vt::ChildProcess holder(TABLE_HELPER, {"hold-lock", "60000"});
    std::string line;
    ASSERT_TRUE(holder.readLine(&line));
    ASSERT_EQ(line, "held");

    // Set after the helper has reported, because the helper sets 60000 before it takes the lock.
    Vontrix_SetWaitingTimoutInterval(150);
    auto start = Clock::now();
    {
        table::GlobalLock lock;
        EXPECT_FALSE(lock.held());
    }
    const int64_t bounded = msSince(start);
    // The lower bound sits 10 ms under the wait to allow for timer rounding; the upper one leaves
    // room for a busy machine.
    EXPECT_GE(bounded, 140);
    EXPECT_LT(bounded, 3000);

    Vontrix_SetWaitingTimoutInterval(0);
    start = Clock::now();
    {
        table::GlobalLock lock;
        EXPECT_FALSE(lock.held());
    }
    EXPECT_LT(msSince(start), 140) << "a wait of 0 does not wait";

    // SIGKILL runs no destructors, so the helper's GlobalLock is never released in the normal way
    // and the next taker has to recover it.
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    Vontrix_SetWaitingTimoutInterval(150);
    start = Clock::now();
    {
        table::GlobalLock lock;
        EXPECT_TRUE(lock.held());
        table::GlobalLock again;  // recursive for its holder
        EXPECT_TRUE(again.held());
    }
    EXPECT_LT(msSince(start), 1000);
    // Another process can get the lock only if both nested holds above were released.
    EXPECT_EQ(helperLine({"hold-lock", "0"}), "held");
}

// A table whose processes have all gone starts new for the next one; while one stays attached
// the table (the feed counters included) is kept.
TEST(SharedTableLifetime, TableStartsNewOnceEveryProcessHasDetached) {
    const std::string original = std::getenv("VONTRIX_SHM_NAMESPACE");
    // A separate namespace, with the process id in it, keeps this test's own attachment out of the
    // count. A table that this process had attached to would stay alive for the whole test.
    const std::vector<std::pair<std::string, std::string>> own = {
        {"VONTRIX_SHM_NAMESPACE", original + "_life" + std::to_string(getpid())}};
    const std::string fresh =
        "slots=40 wait=150 picq=4 hide=1 sdi=8 maxrun=40 used=0 ring=128 total=0";
    {
        vt::ChildProcess stay(TABLE_HELPER, {"stay", "60000"}, own);
        std::string line;
        // Waiting for "attached" ensures that one process holds the table before the short-lived
        // helpers come and go.
        ASSERT_TRUE(stay.readLine(&line));
        EXPECT_EQ(helperLine({"header"}, own), fresh);
        EXPECT_EQ(helperLine({"take", "kept"}, own), "slot 0");
        // This command prints nothing, so only its exit code is checked, inside helperLine.
        helperLine({"set-feed", "12345"}, own);
        EXPECT_EQ(helperLine({"find", "kept", "0"}, own), "0");
        EXPECT_EQ(helperLine({"header"}, own),
                  "slots=40 wait=150 picq=4 hide=1 sdi=8 maxrun=40 used=1 ring=7 total=12345");
        stay.kill(SIGTERM);
        // The process must be gone before the next helper attaches, or the old table would still
        // count as in use.
        stay.wait();
    }
    EXPECT_EQ(helperLine({"find", "kept", "0"}, own), "-1");
    EXPECT_EQ(helperLine({"header"}, own), fresh);
    for (const char* lockFile : {"attach.gate", "attach.lock"}) {
        // The object name depends on the namespace in the environment, so the variable is switched
        // just while the name is built and then put back.
        setenv("VONTRIX_SHM_NAMESPACE", own[0].second.c_str(), 1);
        const std::string name = platform::sharedObjectName(lockFile);
        setenv("VONTRIX_SHM_NAMESPACE", original.c_str(), 1);
        platform::SharedMemory::remove(name);
    }
}

}  // namespace
