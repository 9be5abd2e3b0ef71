// The four analysis threads over a picture ring fed by a decoder thread, as the worker runs
// them: every frame comes back once, in picture order, with the same columns whatever the
// number of groups and threads; short streams, pauses and aborts end cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "EngineHarness.h"
#include "VideoAnalysisThreads.h"

namespace {

// Runs VideoAnalysisThreads without the worker around it: FakeRing plays the decoder and hands out
// its slots through AnalysisRingAccess, while a sink collects what comes back. runThreads ties the
// two together for one stream and returns the finished columns and the sizes of the sequence
// windows, which the tests compare with RunEngine, with a one-thread run or with plain frame
// numbers. Decoder and analysis share the ring's mutex, its conditions and the queued count. The
// ring has to outlive the threads, and the decoder keeps waking them until the sink reports the
// end.
const std::initializer_list<int> kAll = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// A picture ring with the decoder's side of the hand-over.
struct FakeRing {
    // One slot of the ring. frame stays -1 until the decoder first fills the slot, and the picture
    // callback refuses such a slot.
    struct Entry {
        std::atomic<int> state{0};
        int frame = -1;
        int64_t columns[48] = {};
    };
    const RawVideo& video;
    int length;
    std::vector<Entry> entries;
    std::mutex mutex;
    std::condition_variable decoded, ready, freed;
    // Slots handed over and not yet released. This is a plain int, and the queued and release_one
    // callbacks take no lock, so they must be called with the mutex held.
    int queued = 0;
    std::atomic<bool> running{true};
    std::atomic<bool> abort{false};
    std::atomic<int> frames_out{0};
    int limit;  // frames the decoder produces

    FakeRing(const RawVideo& v, int len, int frames)
        : video(v), length(len), entries(size_t(len)), limit(frames) {}

    // The callbacks capture this and the pointers lead into the ring, so the result is usable only
    // while the ring lives.
    AnalysisRingAccess access() {
        AnalysisRingAccess a;
        a.mutex = &mutex;
        a.decoded_cond = &decoded;
        a.ready_cond = &ready;
        a.ring_length = length;
        a.state = [this](int p) { return entries[size_t(p)].state.load(); };
        a.set_state = [this](int p, int s) { entries[size_t(p)].state = s; };
        a.queued = [this] { return queued; };
        a.release_one = [this] { --queued; };
        a.decoder_running = [this] { return running.load(); };
        a.aborted = [this] { return abort.load(); };
        a.picture = [this](int p, EnginePicture& out) {
            int f = entries[size_t(p)].frame;
            if (f < 0) return false;
            // Streams longer than the clip start it again: with 12 pictures, frame 13 shows
            // picture 1 but still carries frame number 13.
            out = video.picture(f % int(video.frames.size()));
            out.frame_number = f;
            for (int i = 0; i < 7; ++i) out.columns[i] = entries[size_t(p)].columns[i];
            return true;
        };
        a.columns = [this](int p) { return entries[size_t(p)].columns; };
        // Takes the mutex itself, so calling it with the mutex held would deadlock. The lock also
        // keeps the wake-up from falling between the decoder's test of queued and its wait.
        a.picture_freed = [this] {
            std::lock_guard l(mutex);
            freed.notify_all();
        };
        return a;
    }

    // The decoding thread: fills entries in ring order, never more than length - 3 with the
    // analysis at once.
    void decode(const std::atomic<int>* finished) {
        int w = 0;
        for (int i = 0; i < limit && !abort; ++i) {
            std::unique_lock l(mutex);
            // With a ring of 8 the decoder waits once 5 slots are queued. The wait is timed
            // because runThreads sets abort without notifying anyone.
            while (queued >= length - 3 && !abort)
                freed.wait_for(l, std::chrono::milliseconds(100));
            if (abort) break;
            Entry& e = entries[size_t(w)];
            e.frame = i;
            std::memset(e.columns, 0, sizeof e.columns);
            e.columns[0] = i;
            e.columns[1] = i * 40;
            // Set after frame and columns, so that a thread that reads 3 finds the slot filled.
            e.state = 3;
            ++queued;
            decoded.notify_all();
            w = (w + 1) % length;
        }
        // Changed outside the mutex, so a thread could test it just before and then sleep through
        // the change; the repeated notification below covers that.
        running = false;
        // As the reading thread does: nudge the analysis until it has finished.
        while (!finished->load()) {
            {
                std::lock_guard l(mutex);
                decoded.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

struct RunResult {
    std::vector<std::vector<int64_t>> frames;
    std::vector<int> sequence_sizes;
};

RunResult runThreads(const RawVideo& v, int frames, int ringLength, int groups, int threads,
                     std::function<bool()> paused = nullptr, bool abortEarly = false,
                     const EngineProjectSettings& settings = SettingsWith(kAll)) {
    FakeRing ring(v, ringLength, frames);
    RunResult out;
    std::atomic<int> finished{0};
    AnalysisResultSink sink;
    // Copies the 48 columns, as the ring's slots are reused for later frames. The result vectors
    // have no lock, so the sink calls must not overlap.
    sink.frame_done = [&](const int64_t* c, int) { out.frames.emplace_back(c, c + 48); };
    sink.sequence_checks = [&](int64_t* const*, int n) { out.sequence_sizes.push_back(n); };
    sink.paused = std::move(paused);
    sink.finished = [&] { finished = 1; };
    VideoAnalysisConfig cfg;
    cfg.settings = settings;
    cfg.analysis_groups = groups;
    cfg.threads_per_group = threads;
    {
        VideoAnalysisThreads t(ring.access(), sink, cfg);
        t.Start();
        std::thread decoder(&FakeRing::decode, &ring, &finished);
        if (abortEarly) {
            // Gives the stream time to get going, so that the abort meets threads at work.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ring.abort = true;
        }
        // decode returns only after the sink has reported the end, so this join waits for the
        // analysis too, and an end that is never reported shows as a hang here.
        decoder.join();
        t.Join();
        EXPECT_TRUE(t.Finished());
    }
    return out;
}

RawVideo testClip() {
    return MakeRaw("threads.mkv",
                   "-f lavfi -i \"testsrc2=s=320x180:r=25:d=0.48,format=yuv420p\" -c:v ffv1",
                   "yuv420p", 320, 180);
}

}  // namespace

TEST(AnalysisThreads, EveryFrameComesBackOnceInOrderWithTheEngineColumns) {
    RawVideo v = testClip();
    ASSERT_EQ(v.frames.size(), 12u);
    auto reference = RunEngine(v, SettingsWith(kAll));
    struct Case {
        int ring, groups, threads;
    };
    // Pool sizes of the performance priorities: 1 x 1 up to 8 x 7.
    for (Case c : {Case{8, 1, 1}, Case{8, 1, 6}, Case{16, 2, 3}, Case{24, 4, 6}, Case{32, 8, 7}}) {
        RunResult r = runThreads(v, 12, c.ring, c.groups, c.threads);
        ASSERT_EQ(r.frames.size(), 12u) << c.groups << "x" << c.threads;
        for (size_t n = 0; n < 12; ++n) {
            EXPECT_EQ(r.frames[n][0], int64_t(n));
            // 20 columns of 8 bytes, that is 7 to 26. The columns below 7 are filled by the ring
            // and not by a check.
            EXPECT_EQ(std::memcmp(r.frames[n].data() + 7, reference[n].columns + 7, 20 * 8), 0)
                << c.groups << "x" << c.threads << " frame " << n;
        }
        // Nine windows of four while running, then three, two and one at the end.
        std::vector<int> want(9, 4);
        // Each frame opens one window: frames 0 to 8 still have three successors, frames 9, 10 and
        // 11 only what is left.
        want.insert(want.end(), {3, 2, 1});
        EXPECT_EQ(r.sequence_sizes, want);
    }
}

TEST(AnalysisThreads, ShortStreamsSkipTheSequenceChecks) {
    RawVideo v = testClip();
    for (int frames : {0, 1, 2, 3, 4}) {
        RunResult r = runThreads(v, frames, 8, 2, 2);
        ASSERT_EQ(int(r.frames.size()), frames);
        for (int n = 0; n < frames; ++n) EXPECT_EQ(r.frames[size_t(n)][0], n);
        std::vector<int> want;
        // Four frames make one full window, followed by the shrinking ones. With fewer than four
        // no window is ever full, and the tail is left out as well.
        if (frames == 4) want = {4, 3, 2, 1};
        EXPECT_EQ(r.sequence_sizes, want) << frames;
    }
}

TEST(AnalysisThreads, APauseHoldsTheFramesBackWithoutLosingAny) {
    RawVideo v = testClip();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    RunResult r =
        runThreads(v, 30, 8, 2, 2, [until] { return std::chrono::steady_clock::now() < until; });
    ASSERT_EQ(r.frames.size(), 30u);
    for (int n = 0; n < 30; ++n) EXPECT_EQ(r.frames[size_t(n)][0], n);
}

TEST(AnalysisThreads, AnAbortEndsEveryThread) {
    RawVideo v = testClip();
    // Far more frames than 30 ms allow, so the abort falls in mid-stream. What was delivered
    // before it must still be numbered from 0 without a gap.
    RunResult r = runThreads(v, 100000, 8, 2, 2, nullptr, true);
    EXPECT_LT(r.frames.size(), 100000u);
    for (size_t n = 0; n < r.frames.size(); ++n) EXPECT_EQ(r.frames[n][0], int64_t(n));
}

TEST(AnalysisThreads, CrossFrameChecksGiveTheSameColumnsAtEveryPoolSize) {
    // Flashes, a stuck pixel and a moving pattern: the checks that read earlier pictures and
    // the output stage's histories must not depend on how the pictures were spread.
    RawVideo v = GeqClip("threads_cross2.mkv",
                         "lum='if(eq(X,100)*eq(Y,50),250,if(eq(mod(N,5),1),120,16+mod(X+N,8)))':"
                         "cb=128:cr=128",
                         1.2, "yuv420p");
    ASSERT_EQ(v.frames.size(), 30u);
    for (bool history : {false, true}) {
        EngineProjectSettings s =
            SettingsWith({VONTRIX_VIDEO_CHECK_FLASH, VONTRIX_VIDEO_CHECK_PSE,
                          VONTRIX_VIDEO_CHECK_DEAD_PIXEL, VONTRIX_VIDEO_CHECK_DIFF_FRAMES,
                          VONTRIX_VIDEO_CHECK_PICTURE_QUALITY, VONTRIX_VIDEO_CHECK_MOS_SEQ,
                          VONTRIX_VIDEO_CHECK_BLOCKINESS, VONTRIX_VIDEO_CHECK_BLURRINESS});
        s.pse_method4 = history;
        RunResult base = runThreads(v, 30, 8, 1, 1, nullptr, false, s);
        ASSERT_EQ(base.frames.size(), 30u);
        // Both checks must have found something by frame 20, otherwise the comparison below would
        // only match zeros with zeros.
        EXPECT_GT(base.frames[20][VONTRIX_VIDEO_CHECK_DEAD_PIXEL], 0);
        EXPECT_GT(base.frames[20][VONTRIX_VIDEO_CHECK_PSE], 0);
        struct Case {
            int ring, groups, threads;
        };
        for (Case c : {Case{32, 8, 7}}) {
            RunResult r = runThreads(v, 30, c.ring, c.groups, c.threads, nullptr, false, s);
            ASSERT_EQ(r.frames.size(), 30u);
            // Compares all 48 columns, including those the ring supplied.
            for (size_t n = 0; n < 30; ++n)
                EXPECT_EQ(r.frames[n], base.frames[n]) << "history " << history << " " << c.groups
                                                       << "x" << c.threads << " frame " << n;
        }
    }
}
