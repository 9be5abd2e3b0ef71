// The plug-in manager on real libraries built for the tests: visit order, log lines, failed
// list, filter, iterators, copies sharing their libraries, unloading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CbPluginManager.h"
#include "Clock.h"
#include "EditorTestKit.h"

namespace {

using namespace editor_test;
using Texts = std::vector<std::string>;

// Makes the manager's init and freeAll callable from the tests and turns its lists into plain
// strings that can be compared in one step.
class Loader : public CbPluginManager {
  public:
    using CbPluginManager::freeAll;
    using CbPluginManager::init;
    // Fixes the file extension and the plug-in category, so a case varies only the folder, the
    // task log and the filter. Calling it again on the same object adds to what is already loaded.
    void load(
        const vt::TempDir& dir, const Cb::Ptr<iTaskLog>& taskLog = Cb::Ptr<iTaskLog>(),
        const Filter& filter = [](const WideString&) { return true; }) {
        init(wide(dir.path().string()), L"cbd", eDeviceDriverPlugin, filter, taskLog);
    }
    Texts names() const {
        Texts out;
        for (uint32_t i = 0; i < numPlugins(); ++i) out.emplace_back(pluginName(i).c_str());
        return out;
    }
    Texts failed() const {
        Texts out;
        for (const WideString& name : failedPlugins()) out.push_back(narrow(name));
        return out;
    }
};

// Works on a copy of the iterator, which lets a caller go on using its own from where it stood. If
// the guard of 100 steps ends the loop, the null check after it fails, so an endless iterator is
// reported.
Texts walk(CbPluginManagerIter it) {
    Texts out;
    for (int guard = 0; *it && guard < 100; ++it, ++guard) out.emplace_back((*it)->name().c_str());
    EXPECT_EQ(*it, nullptr);
    ++it;  // at the end nothing changes
    EXPECT_EQ(*it, nullptr);
    return out;
}

class PluginManager : public ::testing::Test {
  protected:
    void SetUp() override {
        pinMsecsNow(clockForFirstDraw(12));
    }  // rotation from position 0 for n | 12
    // The pinned clock is process-wide state, so it is released here or it would carry over into
    // later tests of the same process.
    void TearDown() override { unpinMsecsNow(); }
    LogRecorder log;
};

TEST_F(PluginManager, VisitsARotationFromTheDrawnPosition) {
    struct Case {
        uint32_t h;
        Texts order;
    };
    // The start is h modulo the number of libraries, and the visit wraps round at the end. With
    // three libraries, 3 gives 0 and starts at A; 4 gives 1, so B, C and then A; 5 gives 2, so C,
    // A, B.
    const Case cases[] = {{3, {"A", "B", "C"}}, {4, {"B", "C", "A"}}, {5, {"C", "A", "B"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        vt::TempDir dir("rotation");
        fillDriverFolder(dir, {"A", "B", "C"});
        // Has to come before load, which draws the start position from the clock. It replaces the
        // value pinned in SetUp.
        pinMsecsNow(clockForFirstDraw(c.h));
        // The recorder is shared by all passes, so without this the loading lines of the previous
        // pass would be compared as well.
        log.clear();
        auto heard = std::make_shared<TaskLogRecord>();
        Loader loader;
        loader.load(dir, recordingTaskLog(heard));
        EXPECT_EQ(loader.names(), c.order);
        Texts loading, progress;
        for (const std::string& name : c.order) {
            loading.push_back("------ Loading plugin : " + name + " ------\n");
            progress.push_back("Loading plugin : " + name);
        }
        EXPECT_EQ(log.startingWith("------ Loading"), loading);
        ASSERT_EQ(heard->progress.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            // The fraction is worked out in float and then widened, and the comparison is exact:
            // for k = 1 the float third differs from 1.0 / 3.0 in double. The reports come out as
            // 0, 1/3 and 2/3, so each gives the share done before that library.
            EXPECT_EQ(heard->progress[k].first, static_cast<double>(float(k) / 3.0f));
            EXPECT_EQ(heard->progress[k].second, progress[k]);
        }
    }
}

TEST_F(PluginManager, EachKindOfLibraryLogsAndListsAsItShould) {
    struct Case {
        std::string library;
        Texts logged;  // after the "Loading plugin" line
        // Both can be false: cat2 and refuse are let go without being listed as failures, unlike
        // oldver, noentry and bad.
        bool loaded, failed;
    };
    // The postLoad hook runs before the category and version checks, so a library turned down by
    // them still gets its preUnload hook. Without an entry point there is no plug-in object to
    // call, hence no hook lines for noentry. In cat2 the component is destroyed before Skipped is
    // written, so the library is already unloaded by then.
    const Case cases[] = {
        {"A", {"hook A postLoad\n", "Success\n"}, true, false},
        {"cat2",
         {"hook cat2 postLoad\n", "hook cat2 preUnload\n", "destroyed cat2.0\n", "Skipped\n"},
         false,
         false},
        {"refuse",
         {"hook refuse postLoad\n", "hook refuse preUnload\n", "Skipped\n"},
         false,
         false},
        {"oldver",
         {"hook oldver postLoad\n",
          "Version mismatch for oldver - expected 17.1.0.150337, got 17.1.0.150336\n",
          "hook oldver preUnload\n", "Skipped\n"},
         false,
         true},
        {"noentry", {"Unable to find entry-point\n", "Skipped\n"}, false, true},
        {"bad", {"Unable to find load\n", "Skipped\n"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        vt::TempDir dir("kind");
        fillDriverFolder(dir, {c.library});
        // The loader of the previous pass writes its unloading lines when it goes out of scope,
        // and the whole log is compared below.
        log.clear();
        Loader loader;
        loader.load(dir);
        Texts expected{"------ Loading plugin : " + c.library + " ------\n"};
        expected.insert(expected.end(), c.logged.begin(), c.logged.end());
        // Compares every line, so an extra or misplaced one fails too. The loader is still alive
        // here, which keeps A's unloading lines out.
        EXPECT_EQ(log.texts(), expected);
        EXPECT_EQ(loader.numPlugins(), c.loaded ? 1u : 0u);
        EXPECT_EQ(loader.failed(), c.failed ? Texts{c.library} : Texts{});
    }
}

TEST_F(PluginManager, FilteredAndMissingLibrariesAreSilent) {
    vt::TempDir empty("empty");
    Loader none;
    none.load(empty);
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(none.numPlugins(), 0u);
    EXPECT_TRUE(none.failed().empty());

    vt::TempDir dir("filter");
    fillDriverFolder(dir, {"A", "B", "C", "bad"});
    auto heard = std::make_shared<TaskLogRecord>();
    Loader loader;
    // The library bad would fail if it were opened. Refusing it by name keeps it out of both the
    // log and the failed list.
    loader.load(dir, recordingTaskLog(heard), [](const WideString& name) {
        return !(name == WideString(L"B")) && !(name == WideString(L"bad"));
    });
    EXPECT_EQ(loader.names(), (Texts{"A", "C"}));
    EXPECT_TRUE(loader.failed().empty());
    EXPECT_EQ(log.startingWith("------"),
              (Texts{"------ Loading plugin : A ------\n", "------ Loading plugin : C ------\n"}));
    // fractions count every visit, the filtered ones too
    ASSERT_EQ(heard->progress.size(), 2u);
    // C is the third of four visits, so its fraction is 2/4. B, refused just before it, made no
    // report but still took up a place.
    EXPECT_EQ(heard->progress[1].first, static_cast<double>(2.0f / 4.0f));
    EXPECT_EQ(loader.pluginName(loader.numPlugins()).c_str(), std::string());
}

TEST_F(PluginManager, IteratorsWalkComponentsPassingEmptyPlugins) {
    vt::TempDir dir("iter");
    fillDriverFolder(dir, {"A", "B", "C"});  // 2, 0 and 1 components
    Loader loader;
    loader.load(dir);
    // The start values below are positions in this order, so they mean nothing if it differs.
    ASSERT_EQ(loader.names(), (Texts{"A", "B", "C"}));
    struct Case {
        bool all;
        int32_t start;
        Texts components;
    };
    // With all set to false the walk covers one plug-in that has components: from 0 it stops after
    // A's two, and from 1 it passes the empty B and takes C. Starts outside 0 to 2, here 3 and -1,
    // give an empty walk.
    const Case cases[] = {
        {true, 0, {"A.0", "A.1", "C.0"}},
        {false, 0, {"A.0", "A.1"}},
        {false, 1, {"C.0"}},
        {true, 1, {"C.0"}},
        {true, 3, {}},
        {true, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.all) + " from " + std::to_string(c.start));
        CbPluginManagerIter it(loader, c.all, c.start);
        EXPECT_EQ(walk(it), c.components);
        // Moves the iterator off its start, so that reset has something to undo. It must return to
        // the start given at construction, not to the first plug-in. In the empty cases this step
        // is taken at the end and must do no harm.
        ++it;
        EXPECT_EQ(walk(it.reset()), c.components);
    }
}

TEST_F(PluginManager, CopiesShareLibrariesUntilTheLastFreesThem) {
    vt::TempDir dir("copies");
    fillDriverFolder(dir, {"A", "C", "dup"});
    // Held by pointer so that the first owner can be destroyed in the middle of the test.
    auto original = std::make_unique<Loader>();
    original->load(dir);
    ASSERT_EQ(original->numPlugins(), 3u);
    {
        Loader copy(*original);
        Loader assigned;
        assigned = *original;
        EXPECT_EQ(assigned.names(), original->names());
    }
    // Two sharers, one copy-constructed and one assigned, have just been destroyed. The original
    // still holds the libraries, so neither a hook nor an unload may have run.
    EXPECT_TRUE(log.startingWith("hook A preUnload").empty());
    EXPECT_TRUE(log.startingWith("------ Unloading").empty());
    Loader survivor(*original);
    original.reset();  // the first owner goes; the copy still works
    EXPECT_TRUE(log.startingWith("------ Unloading").empty());
    // The walk lists registrations, not objects: dup.twice was registered twice, and the last two
    // names are the two component parts of a single object.
    EXPECT_EQ(walk(CbPluginManagerIter(survivor, true, 0)),
              (Texts{"A.0", "A.1", "C.0", "dup.twice", "dup.twice", "dup.twoBases",
                     "dup.twoBasesPlain"}));

    // From here on the log holds only what freeAll writes, which the check on its first line
    // depends on.
    log.clear();
    survivor.freeAll();
    survivor.freeAll();  // nothing left to free
    EXPECT_EQ(log.startingWith("hook"),
              (Texts{"hook A preUnload\n", "hook C preUnload\n", "hook dup preUnload\n"}));
    EXPECT_EQ(log.startingWith("------"),
              (Texts{"------ Unloading plugin : A ------\n", "------ Unloading plugin : C ------\n",
                     "------ Unloading plugin : dup ------\n"}));
    // every hook before any unload, and each object destroyed once when its library goes
    EXPECT_EQ(log.texts().front(), "hook A preUnload\n");
    // Registering an object twice, or through two of its bases, must not lead to a second delete.
    for (const char* object : {"A.0", "A.1", "C.0", "dup.twice", "dup.twoBases"})
        EXPECT_EQ(log.count(std::string("destroyed ") + object + "\n"), 1u) << object;
    EXPECT_EQ(survivor.numPlugins(), 0u);
}

// Each folder has one library that loads and one that fails, so both lists show the order of the
// two load calls wherever each visit starts.
TEST_F(PluginManager, SecondInitAppendsToBothLists) {
    vt::TempDir first("first"), second("second");
    fillDriverFolder(first, {"A", "oldver"});
    fillDriverFolder(second, {"C", "noentry"});
    Loader loader;
    loader.load(first);
    loader.load(second);
    EXPECT_EQ(loader.names(), (Texts{"A", "C"}));
    EXPECT_EQ(loader.failed(), (Texts{"oldver", "noentry"}));
    log.clear();
    // One call frees the libraries of both folders, in the order they were loaded.
    loader.freeAll();
    EXPECT_EQ(log.startingWith("------"), (Texts{"------ Unloading plugin : A ------\n",
                                                 "------ Unloading plugin : C ------\n"}));
}

}  // namespace
