// Choosing the process's time-code resource among the drivers' resources, and the process
// frame rate. Each case runs in a process of its own: the choice is made once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

#include "CbDeviceDriverManager.h"
#include "CbTimeCodeResource.h"
#include "Clock.h"
#include "EditorTestKit.h"
#include "IoVersion.h"
#include "ProcessFrameRate.h"
#include "Shutdown.h"

namespace {

using namespace editor_test;
using Texts = std::vector<std::string>;

class TimeCode : public ::testing::Test {
  protected:
    void SetUp() override {
        pinMsecsNow(clockForFirstDraw(12));
        // A configuration file named in the surrounding environment could otherwise decide which
        // resource is chosen.
        unsetenv("CB_CONFIG_FILE");
    }
    void TearDown() override { Shutdown::run(Shutdown::eNormalExit); }
    // To be called once per case, as only the first init in a process loads anything.
    void loadDrivers(const std::vector<std::string>& names) {
        fillDriverFolder(dir, names);
        CbDeviceDriverManager::init(wide(dir.path().string()), Cb::Ptr<iTaskLog>());
    }
    // Not a passive query: the first call that finds a resource also settles the choice for the
    // process and marks the resource as in use.
    std::string chosenName() {
        CbTimeCodeResource* chosen = CbTimeCodeResource::instance();
        return chosen ? chosen->name().c_str() : "(none)";
    }
    LogRecorder log;
    vt::TempDir dir{"timecode"};
};

// A null answer must not be kept as the choice, or the resource offered later would never be
// found.
TEST_F(TimeCode, NoneUntilADriverOffersOne) {
    EXPECT_EQ(CbTimeCodeResource::instance(), nullptr);  // no driver manager yet
    loadDrivers({"A", "tclate"});
    EXPECT_EQ(CbTimeCodeResource::instance(), nullptr);  // A's type-6 resource is no time code

    // RTLD_NOLOAD gives a handle only if the library is already loaded, so the offer reaches the
    // same plug-in object that the manager walks.
    void* driver = dlopen((dir / "tclate.cbd").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(driver, nullptr);
    auto offer = reinterpret_cast<void (*)(const char*)>(dlsym(driver, "testOfferTimeCode"));
    ASSERT_NE(offer, nullptr);
    offer("Utility Card TimeCode Resource");
    // The dlopen above added a reference. Unless it is given back, the shut-down could not unload
    // the driver and its resource would live on.
    dlclose(driver);

    EXPECT_EQ(chosenName(), "Utility Card TimeCode Resource");
    EXPECT_EQ(log.startingWith("timecode"),
              Texts{"timecode Utility Card TimeCode Resource inUse 1\n"});

    Shutdown::run(Shutdown::eNormalExit);  // the driver and its resource are gone
    // The choice has to be forgotten at shut-down, or this would return a pointer into an unloaded
    // library.
    EXPECT_EQ(CbTimeCodeResource::instance(), nullptr);
}

TEST_F(TimeCode, ConfigurationNamesTheResource) {
    struct Case {
        const char* config;  // nullptr: no configuration file
        const char* chosen;
    };
    // one process per choice: run the case the environment names, or the first
    const Case cases[] = {
        {nullptr, "Utility Card TimeCode Resource"},
        {"UseResource_TimeCode=Studio Clock\n", "Studio Clock"},
        {"# nothing of ours\nOther=1\n", "Utility Card TimeCode Resource"},
        {"UseResource_TimeCode = Nobody's Clock\n", "(none)"},
    };
    const char* pick = std::getenv("EDITOR_TIME_CODE_CASE");
    // Text that is not a number converts to 0 and so runs the first case.
    const size_t index = pick ? std::strtoul(pick, nullptr, 10) : 0;
    // Stops the test before an index beyond the table is used.
    ASSERT_LT(index, std::size(cases));
    const Case& c = cases[index];
    // Must precede the first chosenName call, because a choice made without the file would stand
    // for the rest of the process.
    if (c.config) writeConfig(dir, c.config);
    loadDrivers({"tcpair"});
    EXPECT_EQ(chosenName(), c.chosen);
    EXPECT_EQ(chosenName(), c.chosen);
    size_t told = std::string(c.chosen) == "(none)" ? 0 : 1;
    EXPECT_EQ(log.startingWith("timecode").size(), told);  // told once, whatever the calls
    if (told) {
        EXPECT_EQ(log.count(std::string("timecode ") + c.chosen + " inUse 1\n"), 1u);
    }
}

TEST_F(TimeCode, ManyThreadsChooseOneResource) {
    loadDrivers({"A", "tcpair"});
    constexpr int kThreads = 16;
    // Holds every thread back until all 16 are running, so their first calls overlap. Otherwise an
    // early thread could settle the choice before the others start.
    std::atomic<int> ready{0};
    // Sized in advance, and each thread writes only its own element, so no lock is needed; the
    // results are read after the joins.
    std::vector<CbTimeCodeResource*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            seen[t] = CbTimeCodeResource::instance();
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (CbTimeCodeResource* r : seen) EXPECT_EQ(r, seen[0]);
    EXPECT_STREQ(seen[0]->name().c_str(), "Utility Card TimeCode Resource");
    // A's second resource has type 6 as well, so the type alone does not make a time-code
    // resource.
    EXPECT_EQ(seen[0]->type(), 6);
    EXPECT_EQ(log.startingWith("timecode"),
              Texts{"timecode Utility Card TimeCode Resource inUse 1\n"});
}

TEST_F(TimeCode, ProcessFrameRate) {
    EXPECT_EQ(video_get_frame_rate(), 25.0);  // as loaded
    struct Case {
        int code;
        double fps;
    };
    // Code 0 comes after 50 and again after 24, which shows that it sets 25 and does not merely
    // leave the initial value. Code 9 is a fraction, about 59.94.
    const Case cases[] = {{8, 50.0}, {0, 25.0}, {9, 60000.0 / 1001}, {2, 24.0}, {0, 25.0}};
    for (const Case& c : cases) {
        video_set_frame_rate(Cb::FrameRate(c.code));
        EXPECT_DOUBLE_EQ(video_get_frame_rate(), c.fps) << c.code;
    }
    EXPECT_STREQ(ioDllVersionStr(), "17.1.0.150337");
}

}  // namespace
