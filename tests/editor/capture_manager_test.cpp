// The capture manager with fake devices that send their packets from threads of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureManager.h"
#include "CurrentProject.h"
#include "EditorTestKit.h"

namespace {

using namespace editor_test;
using Capture = Cb::Capture;
using State = CaptureManager::eState;
using Texts = std::vector<std::string>;
using Source = CaptureManager::SourceInfo;
constexpr auto kVideo = Capture::eVideoSource;
constexpr auto kAudio = Capture::eAudioSource;

// Builds the short name used in the call lists and by the refuse fields: video channel 0 is "v0",
// audio channel 1 is "a1".
std::string sourceName(Capture::eSourceType type, uint8_t channel) {
    return std::string(type == kVideo ? "v" : "a") + std::to_string(channel);
}

// A capture device: its field clock is set by the test; its packets go out on its own thread.
class FakeDevice : public Capture {
  public:
    FakeDevice() : m_thread([this] { run(); }) {}
    // Ends the sending thread before the members it uses go away. The flag is set under the mutex
    // so that the thread cannot miss it between testing its condition and going to sleep. Jobs
    // still queued are delivered before the join returns.
    ~FakeDevice() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Atomic because the test moves the clock while other threads may be reading it.
    std::atomic<uint64_t> field{0};
    ShotVideoMetadata format{Cb::Image::Video::eFormat1080p50, Cb::eFrameRate50};
    // Compared with the name from sourceName. Left empty it matches no source, so nothing is
    // refused.
    std::string refuseConfigure;    // source that refuses record mode ("v1")
    std::string refuseDestination;  // source that refuses a destination

    // Sends packets of kind for fields first..last of a source; returns at once.
    void send(Capture::eSourceType type, uint8_t channel, uint32_t kind, int64_t first,
              int64_t last) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back({type, channel, kind, first, last});
        }
        m_wake.notify_all();
    }
    // waits until everything queued went out
    void flush() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An empty queue is not enough: run() takes a job off the queue before delivering it, and
        // m_busy covers that time.
        m_idle.wait(lock, [&] { return m_jobs.empty() && !m_busy; });
    }
    Texts calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    eStatus configureSource(eSourceType type, uint8_t channel) override {
        return answer("configure", type, channel, refuseConfigure, sFailedToConfigureAudioResource);
    }
    eStatus releaseSource(eSourceType type, uint8_t channel) override {
        return answer("release", type, channel, "", sSuccess);
    }
    eStatus captureSetDestination(eSourceType type, uint8_t channel, CaptureDestination* to,
                                  const IdStamp& stamp) override {
        // A refusal is nonzero and returns before the base class attaches the destination. The
        // attempt is in the call list either way.
        eStatus status =
            answer("attach", type, channel, refuseDestination, sFailedToSetVideoRouting);
        return status ? status : Capture::captureSetDestination(type, channel, to, stamp);
    }
    eStatus captureReleaseDestination(eSourceType type, uint8_t channel,
                                      const IdStamp& stamp) override {
        // The result can be dropped because an empty refuser matches no source. The call is made
        // for its entry in the list.
        answer("detach", type, channel, "", sSuccess);
        return Capture::captureReleaseDestination(type, channel, stamp);
    }
    uint64_t currentField() override { return field.load(); }
    void getVideoFormat(ShotVideoMetadata& out, const NarrowString&) override { out = format; }

  private:
    struct Job {
        eSourceType type;
        uint8_t channel;
        uint32_t kind;
        int64_t first, last;
    };
    eStatus answer(const char* call, eSourceType type, uint8_t channel, const std::string& refuser,
                   eStatus refusal) {
        std::string source = sourceName(type, channel);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the decision, so a refused call shows up in calls() too.
        m_calls.push_back(std::string(call) + " " + source);
        return source == refuser ? refusal : sSuccess;
    }
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            // Reached with an empty queue only when stopping. A stop request that finds jobs
            // waiting lets them go out first, one round of the loop for each job.
            if (m_jobs.empty()) return;
            Job job = m_jobs.front();
            m_jobs.pop_front();
            m_busy = true;
            // Delivery runs without the mutex. Otherwise send() and calls() would block for the
            // whole job, and a configure, attach or detach call made on this thread during
            // delivery would lock a mutex that the thread already holds.
            lock.unlock();
            for (int64_t f = job.first; f <= job.last; ++f)
                deliver(job.type, job.channel, job.kind, f);
            lock.lock();
            // Cleared under the mutex again, so flush() cannot see an empty queue and an idle
            // thread before the last packet of the job has been delivered.
            m_busy = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false, m_stopping = false;
    Texts m_calls;
    std::thread m_thread;  // last: starts when the rest is ready
};

// Where one source's packets end up.
class Recorder : public CaptureDestination {
  public:
    // Runs on the sending device's thread while the test reads from its own, hence the lock. Both
    // lists grow together, so the same index in fields() and kinds() means the same packet.
    void addData(Cb::Ptr<CapturePacket>& packet) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fields.push_back(packet->field());
        m_kinds.push_back(packet->kind());
    }
    std::vector<int64_t> fields() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fields;
    }
    std::vector<uint32_t> kinds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kinds;
    }

  private:
    std::mutex m_mutex;
    std::vector<int64_t> m_fields;
    std::vector<uint32_t> m_kinds;
};

// Both ends are included: range(106, 110) has five fields. A first above last gives an empty list.
std::vector<int64_t> range(int64_t first, int64_t last) {
    std::vector<int64_t> out;
    for (int64_t f = first; f <= last; ++f) out.push_back(f);
    return out;
}

Source makeSource(Capture* device, Capture::eSourceType type, uint8_t channel,
                  CaptureDestination* to) {
    Source s;
    s.sourceType = type;
    s.capture = device;
    s.channel = channel;
    s.destination = to;
    // A stamp is made for each call, so adding the same type and channel twice offers two sources
    // with separate stamps. The uniqueness test relies on this.
    s.idStamp = IdStamp::create();
    return s;
}

bool waitForState(CaptureManager& manager, State state) {
    // Polls for up to 2000 times 5 ms, about ten seconds, so a state that is not reached fails the
    // test instead of hanging it. The state is read once more for the result.
    for (int i = 0; i < 2000 && manager.getCurrentState() != state; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return manager.getCurrentState() == state;
}

// A manager with one video source, driven to a state and back to Setup at the end.
struct Rig {
    // The order matters: members are destroyed from last to first, so the manager goes before the
    // device and the recorder that its source points to.
    FakeDevice device;
    Recorder video;
    CaptureManager manager;
    std::thread ending;  // runs standby while a capture ends
    Capture::eStatus endingStatus = Capture::sSuccess;

    Rig() { manager.addCaptureSource(makeSource(&device, kVideo, 0, &video)); }
    // Brings the manager back to Setup before the members are destroyed. The join comes second
    // because the thread runs standby() on the manager, and a std::thread that is still joinable
    // when destroyed terminates the program.
    ~Rig() {
        home();
        if (ending.joinable()) ending.join();
    }

    // Starts ending the capture on a thread of its own; returns once the manager is ending.
    void beginEnding() {
        // standby() blocks while a capture is ending, so it needs its own thread for the test to
        // go on. An earlier ending must have been joined by finishEnding(), since assigning to a
        // joinable thread terminates the program.
        ending = std::thread([this] { endingStatus = manager.standby(); });
        EXPECT_TRUE(waitForState(manager, CaptureManager::EndingCapture));
    }
    void finishEnding() {
        // The end of stream completes the only source, which lets the waiting standby() return.
        // After the join endingStatus can be read without a lock.
        device.send(kVideo, 0, CapturePacket::eEndOfStream, 0, 0);
        ending.join();
    }

    // Climbs through the states in order, relying on the enumerators rising from Setup to
    // EndingCapture. For InStandby it calls init() and then standby(). An ASSERT that fails here
    // leaves only this function, so the caller carries on with whatever state was reached.
    void goTo(State state) {
        device.field = 100;
        if (state >= CaptureManager::Stopped) {
            ASSERT_EQ(manager.init(), 0);
        }
        if (state >= CaptureManager::InStandby) {
            ASSERT_EQ(manager.standby(), 0);
        }
        if (state >= CaptureManager::Capturing) {
            ASSERT_EQ(manager.capture(100), 0);
        }
        if (state == CaptureManager::EndingCapture) beginEnding();
        ASSERT_EQ(manager.getCurrentState(), state);
    }
    void home() {
        // A pass makes one move towards Setup. From Capturing it takes three moves (InStandby,
        // Stopped, Setup) and a fourth pass to return, so five are enough, and a transition that
        // fails cannot loop for ever.
        for (int step = 0; step < 5; ++step) {
            switch (manager.getCurrentState()) {
                case CaptureManager::EndingCapture:
                    finishEnding();
                    break;
                case CaptureManager::Capturing:
                    beginEnding();
                    finishEnding();
                    break;
                case CaptureManager::InStandby:
                    manager.stop();
                    break;
                case CaptureManager::Stopped:
                    manager.fini();
                    break;
                case CaptureManager::Setup:
                    return;
            }
        }
    }
};

// Runs eleven operations in five states and checks both the returned status and the state
// afterwards. Status 16 is sInvalidInCurrentState, and in the rows where it appears the state
// stays as it was.
TEST(CaptureManagerStates, EveryOperationInEveryState) {
    using Op = std::function<int(Rig&)>;
    const State S = CaptureManager::Setup, P = CaptureManager::Stopped,
                I = CaptureManager::InStandby, C = CaptureManager::Capturing,
                E = CaptureManager::EndingCapture;
    struct Row {
        const char* operation;
        Op run;
        // Indexed directly by the state's number, so the columns must keep the order of the
        // enumerators. For example, init has 0 in the Setup column and 16 in the other four.
        int status[5];   // by state Setup..EndingCapture
        State after[5];  // state afterwards
    };
    // Declared outside the loops so that it outlives the rigs whose managers hold a pointer to it.
    Recorder audio;
    const Row rows[] = {
        {"addCaptureSource",
         [&](Rig& r) {
             return r.manager.addCaptureSource(makeSource(&r.device, kAudio, 1, &audio));
         },
         {0, 16, 16, 16, 16},
         {S, P, I, C, E}},
        {"removeCaptureSource",
         [](Rig& r) { return r.manager.removeCaptureSource(kVideo, 0); },
         {0, 16, 16, 16, 16},
         {S, P, I, C, E}},
        {"removeCaptureSource of none",
         [](Rig& r) { return r.manager.removeCaptureSource(kAudio, 5); },
         {18, 16, 16, 16, 16},
         {S, P, I, C, E}},
        {"removeAllCaptureSources",
         [](Rig& r) { return r.manager.removeAllCaptureSources(); },
         {0, 16, 16, 16, 16},
         {S, P, I, C, E}},
        {"init", [](Rig& r) { return r.manager.init(); }, {0, 16, 16, 16, 16}, {P, P, I, C, E}},
        {"fini", [](Rig& r) { return r.manager.fini(); }, {0, 0, 16, 16, 16}, {S, S, I, C, E}},
        {"standby",
         [](Rig& r) -> int {
             // From Capturing, standby() waits for the source to end and would block this thread,
             // so a helper sends the end. In the other states the call returns by itself; in
             // EndingCapture it is refused with 16 while the rig's own standby() is still waiting.
             if (r.manager.getCurrentState() != CaptureManager::Capturing)
                 return r.manager.standby();
             // ending waits for the source: it sends its end from its own thread
             std::thread end([&] {
                 if (waitForState(r.manager, CaptureManager::EndingCapture))
                     r.device.send(kVideo, 0, CapturePacket::eEndOfStream, 0, 0);
             });
             int status = r.manager.standby();
             end.join();
             return status;
         },
         {16, 0, 0, 0, 16},
         {S, I, I, I, E}},
        {"capture",
         [](Rig& r) { return r.manager.capture(CaptureManager::kEarliestStart); },
         {16, 16, 0, 16, 16},
         {S, P, C, C, E}},
        {"stop", [](Rig& r) { return r.manager.stop(); }, {16, 0, 0, 16, 16}, {S, P, P, C, E}},
        {"adjustAudioGain",
         [](Rig& r) { return r.manager.adjustAudioGain(); },
         {22, 22, 22, 16, 22},
         {S, P, I, C, E}},
        {"adjustMonitorOutput",
         [](Rig& r) { return r.manager.adjustMonitorOutput(); },
         {22, 22, 22, 16, 22},
         {S, P, I, C, E}},
    };
    for (const Row& row : rows) {
        for (int state = S; state <= E; ++state) {
            SCOPED_TRACE(std::string(row.operation) + " in " +
                         CaptureManager::getStateText(state, true));
            // A fresh rig for each combination, so that a source added or removed by one operation
            // does not carry over into the next.
            Rig rig;
            rig.goTo(State(state));
            EXPECT_EQ(row.run(rig), row.status[state]);
            EXPECT_EQ(rig.manager.getCurrentState(), row.after[state]);
        }
    }
}

TEST(CaptureManagerStates, SourcesAreUniqueByTypeAndChannel) {
    FakeDevice device;
    Recorder to;
    CaptureManager manager;
    EXPECT_EQ(manager.addCaptureSource(makeSource(&device, kVideo, 0, &to)), 0);
    // Refused with 14 although the stamp differs: type and channel decide. The refused source
    // leaves no trace, as the device sees three configure calls below and not four.
    EXPECT_EQ(manager.addCaptureSource(makeSource(&device, kVideo, 0, &to)), 14);
    EXPECT_EQ(manager.addCaptureSource(makeSource(&device, kVideo, 1, &to)), 0);
    EXPECT_EQ(manager.addCaptureSource(makeSource(&device, kAudio, 0, &to)), 0);
    EXPECT_EQ(manager.init(), 0);
    // init() configures the sources in the order in which they were added.
    EXPECT_EQ(device.calls(), (Texts{"configure v0", "configure v1", "configure a0"}));
    EXPECT_EQ(manager.fini(), 0);
}

TEST(CaptureManagerStates, FailuresGiveBackWhatWasTaken) {
    // One row makes a single step fail and lists the device calls expected up to then, including
    // the ones that undo earlier steps.
    struct Case {
        const char* what;
        std::string refuseConfigure, refuseDestination;
        bool withoutDevice;  // the third source has no device
        int initStatus, standbyStatus;
        Texts calls;
        State state;
    };
    // Undoing runs backwards and covers only sources that had succeeded: when a0 refuses to be
    // configured, v1 and then v0 are released, but not a0. When v1 refuses its destination, v0
    // alone is detached, and all three stay configured because the manager remains in Stopped.
    const Case cases[] = {
        {"third refuses record mode",
         "a0",
         "",
         false,
         12,
         16,
         {"configure v0", "configure v1", "configure a0", "release v1", "release v0"},
         CaptureManager::Setup},
        {"third has no device",
         "",
         "",
         true,
         11,
         16,
         {"configure v0", "configure v1", "release v1", "release v0"},
         CaptureManager::Setup},
        {"second refuses the destination",
         "",
         "v1",
         false,
         0,
         Capture::sFailedToSetVideoRouting,
         {"configure v0", "configure v1", "configure a0", "attach v0", "attach v1", "detach v0"},
         CaptureManager::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device;
        device.refuseConfigure = c.refuseConfigure;
        device.refuseDestination = c.refuseDestination;
        Recorder to;
        CaptureManager manager;
        manager.addCaptureSource(makeSource(&device, kVideo, 0, &to));
        manager.addCaptureSource(makeSource(&device, kVideo, 1, &to));
        manager.addCaptureSource(makeSource(c.withoutDevice ? nullptr : &device, kAudio, 0, &to));
        EXPECT_EQ(manager.init(), c.initStatus);
        // Called even when init() failed. The 16 in those rows shows that standby() is refused
        // because the manager is still in Setup.
        EXPECT_EQ(manager.standby(), c.standbyStatus);
        // Compared before fini() runs, so the releases of an orderly shutdown do not mix with
        // those of the failure.
        EXPECT_EQ(device.calls(), c.calls);
        EXPECT_EQ(manager.getCurrentState(), c.state);
        if (manager.getCurrentState() == CaptureManager::Stopped) manager.fini();
    }
}

TEST(CaptureManagerStates, StartFields) {
    // The start is what the caller passes to capture(); expected is the field the manager reports
    // afterwards, accepted or not.
    struct Case {
        uint64_t current;
        uint32_t start;
        bool interlaced;  // the project's output
        uint64_t expected;
        int status;
    };
    // With interlaced output the start is doubled before it is compared with the current field: 60
    // becomes 120 and is accepted at 100, while 49 becomes 98 and is refused with 23. A start
    // equal to the current field is still in time. The doubling wraps at 32 bits, so 0x80000001
    // becomes 2.
    const Case cases[] = {
        {1001, CaptureManager::kEarliestStart, false, 1024, 0},
        {1000, CaptureManager::kEarliestStart, true, 1024, 0},
        {100, 100, false, 100, 0},
        {100, 99, false, 99, 23},
        {100, 60, true, 120, 0},
        {100, 49, true, 98, 23},
        {100, 0x80000001u, true, 2, 23},  // doubled in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " start " + std::to_string(c.start));
        // This setting is global and not part of the rig, so it must be in place before capture()
        // works out its start.
        Cb::CurrentProject::setOutputImageFormat(
            {c.interlaced ? Cb::Image::Video::eFormat1080i25 : Cb::Image::Video::eFormat1080p25,
             Cb::eFrameRate25});
        Rig rig;
        rig.goTo(CaptureManager::InStandby);
        // Set after goTo(), which puts the clock at 100.
        rig.device.field = c.current;
        EXPECT_EQ(rig.manager.capture(c.start), c.status);
        // A refused start is reported too: 99 at field 100 gives status 23 and leaves the manager
        // in standby, yet 99 is what this returns.
        EXPECT_EQ(rig.manager.getFieldsAtCaptureStart(), c.expected);
        EXPECT_EQ(rig.manager.getCurrentState(),
                  c.status ? CaptureManager::InStandby : CaptureManager::Capturing);
    }
    // Ends on a progressive format whatever the last row used. With interlaced output the
    // capture(100) in Rig::goTo would start at 200 and upset later tests.
    Cb::CurrentProject::setOutputImageFormat({Cb::Image::Video::eFormat1080p25, Cb::eFrameRate25});
}

TEST(CaptureManagerPackets, EachSourceGetsItsRangeAndTheLateSourceEndsTheCapture) {
    // Separate devices give the sources separate clocks and threads, so one can be past its end
    // while the other is still behind.
    FakeDevice camera, recorder;  // two devices, two sending threads
    Recorder video, audio, other;
    CaptureManager manager;
    Source videoSource = makeSource(&camera, kVideo, 0, &video);
    ASSERT_EQ(manager.addCaptureSource(videoSource), 0);
    ASSERT_EQ(manager.addCaptureSource(makeSource(&recorder, kAudio, 0, &audio)), 0);
    camera.field = 90;
    recorder.field = 90;
    ASSERT_EQ(manager.init(), 0);
    ASSERT_EQ(manager.standby(), 0);
    camera.send(kVideo, 0, CapturePacket::eVideo, 95, 99);  // before any capture: dropped
    // Makes sure these packets have met a manager without a capture. Otherwise they could arrive
    // after capture() and test something else.
    camera.flush();
    ASSERT_EQ(manager.capture(100), 0);

    // Fields 98 and 99 lie before the start at 100 and are dropped, so the list begins with 100.
    camera.send(kVideo, 0, CapturePacket::eVideo, 98, 104);
    camera.send(kVideo, 0, CapturePacket::eSourceLost, 105, 105);  // never passed on
    camera.send(kVideo, 0, CapturePacket::eVideo, 106, 110);
    camera.flush();
    std::vector<int64_t> captured = range(100, 104);
    for (int64_t f : range(106, 110)) captured.push_back(f);
    EXPECT_EQ(video.fields(), captured);
    // The clock is still behind the start field. The answer is 0 and not the wrapped result of 90
    // - 100.
    EXPECT_EQ(manager.getFieldsSinceCaptureStarted(), 0u);  // camera.field still 90

    // a packet of an unknown source is dropped
    Cb::Ptr<CapturePacket> stray(new CapturePacket(CapturePacket::eVideo, IdStamp::create(), 105));
    // Field 105 lies inside the captured range, so the unknown stamp is the reason for dropping
    // it. The later comparison of video.fields() would show it if it had been passed on.
    manager.addData(stray);

    // Set before standby(), because the clocks at that moment give the end fields: 110 for the
    // camera and 108 for the recorder.
    camera.field = 110;
    recorder.field = 108;
    // Starts at -1 so that a standby() that has not returned cannot be taken for success.
    std::atomic<int> status{-1};
    std::thread ending([&] { status = manager.standby(); });
    ASSERT_TRUE(waitForState(manager, CaptureManager::EndingCapture));
    // the camera goes on past its end; that ends it once, not the whole capture
    camera.send(kVideo, 0, CapturePacket::eVideo, 111, 116);
    camera.flush();
    // Gives a standby() that wrongly returned after the first ended source the time to change the
    // state, which the next check would then notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(manager.getCurrentState(), CaptureManager::EndingCapture);
    EXPECT_EQ(manager.getFieldsSinceCaptureStarted(), ~uint64_t(0));  // no answer while ending
    EXPECT_EQ(video.fields(), captured);

    // the late recorder delivers up to its end field: only then the capture ends
    recorder.send(kAudio, 0, CapturePacket::eAudio, 99, 107);
    // Field 99 comes before the start and 107 is one short of the recorder's end, so after this
    // flush the capture must still be ending.
    recorder.flush();
    EXPECT_EQ(manager.getCurrentState(), CaptureManager::EndingCapture);
    // Field 108 is the end field: it is passed on and completes the last source, which releases
    // standby(). Field 109 is past the end and dropped.
    recorder.send(kAudio, 0, CapturePacket::eAudio, 108, 109);
    ending.join();
    // standby() may return while 109 is still on its way. Waiting for it makes the following check
    // cover that packet as well.
    recorder.flush();
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(manager.getCurrentState(), CaptureManager::InStandby);
    EXPECT_EQ(audio.fields(), range(100, 108));
    // Nine packets: fields 100 to 108, both included.
    EXPECT_EQ(audio.kinds(), std::vector<uint32_t>(9, CapturePacket::eAudio));
    EXPECT_EQ(manager.getFieldsSinceCaptureStarted(), 10u);  // first source: 100 to 110

    // in standby nothing more is passed on; a second capture starts at once
    camera.send(kVideo, 0, CapturePacket::eVideo, 117, 118);
    camera.flush();
    EXPECT_EQ(video.fields(), captured);
    // Clears the count of 10 that was still readable in standby after the capture.
    manager.reset();
    EXPECT_EQ(manager.getFieldsSinceCaptureStarted(), 0u);
    camera.field = 200;
    recorder.field = 200;
    ASSERT_EQ(manager.capture(CaptureManager::kEarliestStart), 0);
    EXPECT_EQ(manager.getFieldsAtCaptureStart(), 224u);
    std::thread again([&] { status = manager.standby(); });
    ASSERT_TRUE(waitForState(manager, CaptureManager::EndingCapture));
    camera.send(kVideo, 0, CapturePacket::eEndOfStream, 0, 0);
    // Both clocks stood at 200 when standby() was called, so 200 is the end field even though the
    // start would have been 224. An ordinary packet at the end field completes a source just as
    // the end of stream does for the camera.
    recorder.send(kAudio, 0, CapturePacket::eVideo, 200, 200);  // at its end field
    again.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(manager.stop(), 0);
    EXPECT_EQ(manager.fini(), 0);
}

TEST(CaptureManagerPackets, EndFieldPacketIsPassedOnAndTheNextIsNot) {
    Rig rig;
    rig.goTo(CaptureManager::Capturing);
    // Becomes the end field, so of the packets 118 to 121 the first three are passed on.
    rig.device.field = 120;
    std::atomic<int> status{-1};
    std::thread ending([&] { status = rig.manager.standby(); });
    ASSERT_TRUE(waitForState(rig.manager, CaptureManager::EndingCapture));
    rig.device.send(kVideo, 0, CapturePacket::eVideo, 118, 121);
    ending.join();
    // Field 121 may still be in delivery when standby() returns, so the list is read after the
    // queue has drained.
    rig.device.flush();
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(rig.video.fields(), range(118, 120));
}

TEST(CaptureManagerPackets, ASilentSourceEndsTheWaitAtTheLimit) {
    vt::TempDir dir("config");
    // Written before the rig exists, so the short limit is in place for the whole life of its
    // manager.
    writeConfig(dir, "CaptureEndWaitLimitMs=300\n");
    // Outlives the rig, so the list checked below also covers its way back to Setup, which must
    // add no text.
    LogRecorder log;
    {
        Rig rig;
        rig.goTo(CaptureManager::Capturing);
        // Running into the limit still returns 0 and reaches InStandby. The log is what tells the
        // incomplete ending apart from a normal one.
        EXPECT_EQ(rig.manager.standby(), 0);  // nobody sends: the limit ends it
        EXPECT_EQ(rig.manager.getCurrentState(), CaptureManager::InStandby);
    }
    // The variable would otherwise name a file in this test's folder for the tests that follow.
    unsetenv("CB_CONFIG_FILE");
    const std::string banner = "CaptureManager: *******************************************\n";
    EXPECT_EQ(log.texts(),
              (Texts{"Waiting for capture termination\n", banner,
                     "Not every capture stream stopped before the time limit.\n",
                     "The recording may be incomplete: check the captured media.\n", banner,
                     "QA splat (severity 8): CaptureManager: Failed to stop all streams while "
                     "recording!\n"}));
}

// A manager with no sources can go through all its states, with neutral answers to the queries and
// an empty log.
TEST(CaptureManagerQueries, WithoutSources) {
    LogRecorder log;
    CaptureManager manager;
    EXPECT_EQ(manager.getProgressWithinCurrentField(), 16.0);
    EXPECT_EQ(manager.init(), 0);
    EXPECT_EQ(manager.standby(), 0);
    EXPECT_EQ(manager.capture(100), 0);
    EXPECT_EQ(manager.getCurrentState(), CaptureManager::Capturing);
    EXPECT_EQ(manager.getProgressWithinCurrentField(), 0.0);
    // The start asked for was 100, but without a source the reported start stays 0.
    EXPECT_EQ(manager.getFieldsAtCaptureStart(), 0u);
    EXPECT_EQ(manager.getFieldsSinceCaptureStarted(), 0u);
    EXPECT_EQ(manager.getSecondsSinceCaptureStarted(), 0.0);
    EXPECT_EQ(manager.standby(), 0);  // nothing to wait for
    EXPECT_EQ(manager.stop(), 0);
    EXPECT_EQ(manager.fini(), 0);
    EXPECT_TRUE(log.texts().empty());
}

TEST(CaptureManagerQueries, SecondsFollowTheFirstSourcesFormat) {
    struct Case {
        Cb::Image::Video::Format format;
        int rate;
        double seconds;  // for 100 fields
    };
    // 100 fields are 50 interlaced frames at 25 per second, or 100 progressive frames at 50 per
    // second: two seconds both times. The rates 0 and 11 give 0.0 seconds, though the fields are
    // still counted.
    const Case cases[] = {
        {Cb::Image::Video::eFormat1080i25, Cb::eFrameRate25, 2.0},
        {Cb::Image::Video::eFormat1080p50, Cb::eFrameRate50, 2.0},
        {Cb::Image::Video::eFormat720p50, 0, 0.0},
        {Cb::Image::Video::eFormat720p50, 11, 0.0},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Set before the capture starts, on the device of the first source, whose format the
        // seconds depend on.
        rig.device.format = {c.format, Cb::FrameRate(c.rate)};
        rig.goTo(CaptureManager::Capturing);
        rig.device.field = 200;
        EXPECT_EQ(rig.manager.getFieldsSinceCaptureStarted(), 100u);
        EXPECT_DOUBLE_EQ(rig.manager.getSecondsSinceCaptureStarted(), c.seconds) << c.rate;
    }
    Rig setup;
    // In Setup there is no count and the answer is all ones. The seconds must not be computed from
    // that huge number, so they are 0.0.
    EXPECT_EQ(setup.manager.getFieldsSinceCaptureStarted(), ~uint64_t(0));
    EXPECT_EQ(setup.manager.getSecondsSinceCaptureStarted(), 0.0);
}

TEST(CaptureManagerQueries, Texts) {
    EXPECT_STREQ(CaptureManager::getErrorText(15, true), CaptureManager::getErrorText(9, true));
    EXPECT_STREQ(CaptureManager::getErrorText(16, false), "Capture::sInvalidInCurrentState");
    EXPECT_STREQ(CaptureManager::getErrorText(0, true), "Success");
    // Numbers without a text of their own, negative ones included, give "void" in both forms.
    for (int status : {-1, 1, 5, 8, 25})
        for (bool longForm : {true, false})
            EXPECT_STREQ(CaptureManager::getErrorText(status, longForm), "void") << status;
    struct Case {
        int state;
        const char *longText, *shortText;
    };
    // The states run from 0 to 4. Numbers on either side give the same placeholder instead of
    // reading outside the range.
    for (Case c :
         {Case{0, "Setup", "SET"}, Case{2, "InStandby", "STD"}, Case{4, "EndingCapture", "END"},
          Case{7, "!?!", "!?!"}, Case{-1, "!?!", "!?!"}}) {
        EXPECT_STREQ(CaptureManager::getStateText(c.state, true), c.longText);
        EXPECT_STREQ(CaptureManager::getStateText(c.state, false), c.shortText);
    }
}

TEST(CaptureManagerQueries, DestroyedOutsideSetupReportsAndDetaches) {
    LogRecorder log;
    FakeDevice device;
    Recorder to;
    {
        // Leaves the scope in InStandby without stop() or fini(), so the destructor finds a source
        // still attached. The log, the device and the recorder are declared outside to be examined
        // afterwards.
        CaptureManager manager;
        manager.addCaptureSource(makeSource(&device, kVideo, 0, &to));
        manager.init();
        manager.standby();
    }
    EXPECT_EQ(log.count("QA splat (severity 8): CaptureManager::~CaptureManager() called in "
                        "invalid state!\n"),
              1u);
    // Detaching is the last call the device receives; no release follows it.
    EXPECT_EQ(device.calls().back(), "detach v0");
    // If the device still held the destroyed manager as its destination, these packets would be
    // delivered to a dead object.
    device.send(kVideo, 0, CapturePacket::eVideo, 1, 3);  // nobody is attached any more
    device.flush();
    EXPECT_TRUE(to.fields().empty());
}

}  // namespace
