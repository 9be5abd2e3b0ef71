// The main thread's display side without a screen: the listening-audio output's channel
// fall-back, the master clock, the status line in the slot, the window geometry and the
// refresh of a paused display.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AudioDisplay.h"
#include "AudioDrift.h"
#include "EventLoop.h"
#include "ListeningAudio.h"
#include "PacketQueue.h"
#include "StatusLine.h"
#include "StreamComponent.h"
#include "Subtitles.h"
#include "WorkerDecoder.h"
#include "WorkerProject.h"

namespace {

// An audio device that takes at most max_channels and records what it was asked for.
struct FakeDevice {
    // With the default maximum of 0 each request for one or more channels is refused, so a plain
    // FakeDevice stands for a device that never opens.
    explicit FakeDevice(int max = 0, Uint16 fmt = AUDIO_S16SYS, int delivered = 0)
        : max_channels(max), format(fmt), delivered_channels(delivered) {}
    int max_channels;
    // Reported back whatever format was asked for, so a device can accept a request and still
    // deliver samples in a format the caller did not want.
    Uint16 format;
    int delivered_channels;  // 0: as asked
    // Filled before the refusal check, so it holds refused counts as well as the accepted one, in
    // the order they were tried.
    std::vector<int> asked;

    // The returned callable keeps a pointer to this object and appends to its list, so the device
    // has to outlive every use of the opener. The tests keep it as a local beyond the call to
    // open().
    AudioOpener opener() {
        return [this](SDL_AudioSpec* wanted, SDL_AudioSpec* obtained) {
            asked.push_back(wanted->channels);
            // Refusal follows SDL_OpenAudio's contract: -1 with the reason left in SDL's error
            // text. Nothing is written to obtained on this path.
            if (wanted->channels > max_channels) {
                SDL_SetError("%d channels refused", wanted->channels);
                return -1;
            }
            *obtained = *wanted;
            // The overrides have to come after the copy of the whole spec, which would otherwise
            // overwrite them.
            obtained->format = format;
            if (delivered_channels) obtained->channels = static_cast<Uint8>(delivered_channels);
            // Worked out last because it uses the delivered channel count, not the wanted one: a
            // request for 6 channels answered with 1 gives samples * 1 * 2 bytes.
            obtained->size = wanted->samples * obtained->channels * 2;
            return 0;
        };
    }
};

class AudioOutputOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        // A count set in the environment of the test run would replace the requested one and
        // change each expected list of tries.
        unsetenv("SDL_AUDIO_CHANNELS");
        // This setting is global and one test of the fixture clears it, so it is set again before
        // each test.
        m_vontrix_decoder.vontrix.display_audio = 1;
    }
    void TearDown() override {
        // The layout belongs to hw and may have been filled by a successful open. Releasing an
        // empty layout does no harm, so tests where every open failed need no special case.
        av_channel_layout_uninit(&hw.ch_layout);
        unsetenv("SDL_AUDIO_CHANNELS");
    }
    // Opens with the default layout for the channel count and returns what open_audio_output
    // gives: a buffer size in bytes, or -1. The layout lives for this one call, while is and hw
    // carry over between several calls in one test.
    int open(int channels, int rate, FakeDevice& device) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        int r = open_audio_output(&is, &layout, channels, rate, &hw, device.opener());
        av_channel_layout_uninit(&layout);
        return r;
    }
    InputState is;
    AudioOutputParams hw;
};

// The requested count is tried first, then a smaller one from 6, 4, 2, 1. The odd counts 7, 5 and
// 3 go to 6 next, which for 5 and 3 is a step up before the way down; 2 goes straight to 1, and
// after 1 the open fails.
TEST_F(AudioOutputOpen, ARefusingDeviceIsAskedForFewerChannelsThenGivenUp) {
    struct Case {
        int wanted;
        std::vector<int> asked;
    };
    for (const Case& c : std::vector<Case>{{8, {8, 6, 4, 2, 1}},
                                           {7, {7, 6, 4, 2, 1}},
                                           {5, {5, 6, 4, 2, 1}},
                                           {3, {3, 6, 4, 2, 1}},
                                           {2, {2, 1}},
                                           {1, {1}}}) {
        FakeDevice refusing;
        EXPECT_EQ(open(c.wanted, 48000, refusing), -1) << c.wanted;
        EXPECT_EQ(refusing.asked, c.asked) << c.wanted;
    }
}

// The results in hw have to describe what the device accepted and not what was requested, since
// later byte and time calculations rest on them.
TEST_F(AudioOutputOpen, TakesTheFirstChannelCountTheDeviceAccepts) {
    FakeDevice stereo{2};
    const int size = open(8, 48000, stereo);
    EXPECT_EQ(stereo.asked, (std::vector<int>{8, 6, 4, 2}));
    // The size the fake reported: samples times 2 channels times 2 bytes.
    EXPECT_EQ(size, kAudioOutputSamples * 2 * 2);
    EXPECT_EQ(hw.channels, 2);
    AVChannelLayout stereoLayout = AV_CHANNEL_LAYOUT_STEREO;
    EXPECT_EQ(av_channel_layout_compare(&hw.ch_layout, &stereoLayout), 0);
    // A stereo frame of 16-bit samples takes 4 bytes, so 48,000 frames make 192,000 bytes a
    // second.
    EXPECT_EQ(hw.bytes_per_sec, 48000 * 4);
    EXPECT_EQ(hw.frame_size, 4);
}

TEST_F(AudioOutputOpen, DeliveredFormatAndChannelCountAreChecked) {
    // The device itself accepts 2 channels, but delivers 8-bit samples. The open still has to
    // fail, because a successful return from the device does not make its format usable.
    FakeDevice eightBit{8, AUDIO_U8};
    EXPECT_EQ(open(2, 44100, eightBit), -1);

    // A device that hands back fewer channels than asked: their default layout is used.
    FakeDevice mono{8, AUDIO_S16SYS, 1};
    // The device accepts 6 channels without refusal and then reports 1, so no fall-back try takes
    // place and the layout has to be replaced to match the single channel.
    EXPECT_GT(open(6, 44100, mono), 0);
    EXPECT_EQ(hw.channels, 1);
    EXPECT_EQ(hw.ch_layout.u.mask, AV_CH_LAYOUT_MONO);
}

TEST_F(AudioOutputOpen, EnvironmentChannelCountAndInvalidRequests) {
    // The environment count wins over the 6 channels requested: the device is asked for 1 straight
    // away and never sees 6.
    setenv("SDL_AUDIO_CHANNELS", "1", 1);
    FakeDevice any{8};
    EXPECT_GT(open(6, 48000, any), 0);
    EXPECT_EQ(any.asked, std::vector<int>{1});
    unsetenv("SDL_AUDIO_CHANNELS");

    FakeDevice untouched{8};
    // A rate of 0 is turned down before the device is asked, which the empty list shows.
    EXPECT_EQ(open(2, 0, untouched), -1);
    EXPECT_TRUE(untouched.asked.empty());

    // Without listening no device is opened: the buffer is sized for the channels.
    m_vontrix_decoder.vontrix.display_audio = 0;
    // The same fake is used again on purpose: its list is still empty from the check above, so it
    // also shows that this call left the device alone.
    EXPECT_EQ(open(6, 48000, untouched), 6 * kAudioOutputBytesPerChannel);
    EXPECT_TRUE(untouched.asked.empty());
}

// Drives the drift correction through its states in order; each step relies on the count and
// average the previous ones left in drift, so the calls cannot be reordered.
TEST(ListeningDrift, FollowsTheMasterClockAfterTwentyFramesByAtMostATenth) {
    // 1,024-sample buffers of 16-bit stereo at 48 kHz: a threshold of about 43 ms.
    AudioDrift drift = audio_drift_for_output(4096, 192000);
    // 4,096 bytes at 192,000 bytes a second last 21.3 ms; the threshold is twice that, 42.7 ms.
    EXPECT_NEAR(drift.threshold, 2.0 * 4096 / 192000, 1e-9);
    // This makes the coefficient about 0.794, the twentieth root of 0.01.
    EXPECT_NEAR(std::pow(drift.coefficient, 20), 0.01, 1e-9);
    // Audio leads: nothing changes, whatever the difference.
    EXPECT_EQ(audio_drift_wanted_samples(drift, 1024, 0.5, 48000, true), 1024);
    // A leading audio clock must not even count towards the 20 differences, or correction would
    // start early once another clock takes the lead.
    EXPECT_EQ(drift.count, 0);
    // The first 20 differences only build the average.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(audio_drift_wanted_samples(drift, 1024, 0.2, 48000, false), 1024);
    // Audio 200 ms ahead: 9,600 more samples wanted, at most 10 % more given.
    EXPECT_EQ(audio_drift_wanted_samples(drift, 1024, 0.2, 48000, false), 1126);
    // The newest difference sets the direction at once, although the 21 before it were positive.
    // Taken literally it asks for 1,000 - 9,600 samples; the limit of 10 % holds the result at
    // 900.
    EXPECT_EQ(audio_drift_wanted_samples(drift, 1000, -0.2, 48000, false), 900);
    // Lost clocks start the average again.
    EXPECT_EQ(audio_drift_wanted_samples(drift, 1024, NAN, 48000, false), 1024);
    // Both fields have to return to zero: a kept count would let the next difference be acted on
    // without a new average behind it.
    EXPECT_EQ(drift.count, 0);
    EXPECT_EQ(drift.accumulated, 0);
    // Brings the average past its first 20 differences again. Without this the next result would
    // be 1,024 merely because the average was too young, and would say nothing about a 12 second
    // difference.
    for (int i = 0; i < 21; ++i) audio_drift_wanted_samples(drift, 1024, 0.2, 48000, false);
    // A gap of 12 seconds is too large to correct by stretching, so the sample count stays as it
    // is and the average is dropped.
    EXPECT_EQ(audio_drift_wanted_samples(drift, 1024, 12.0, 48000, false), 1024);
    EXPECT_EQ(drift.count, 0);
    // A difference whose average stays below the threshold is left alone.
    AudioDrift small = audio_drift_for_output(4096, 192000);
    // 40 calls go well past the 20 that build the average, so the unchanged count comes from 1 ms
    // lying below the 42.7 ms threshold.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(audio_drift_wanted_samples(small, 1024, 0.001, 48000, false), 1024);
}

// Mode 1 prefers video and falls back to audio. Mode 0 prefers audio but falls back to the
// external clock, even with video open. Mode -1 takes audio, then video, then the external clock.
// The unknown mode 5 gives the external clock although both streams are open.
TEST(MasterClock, FollowsSyncModeAndOpenStreams) {
    // Empty streams are enough, since the choice depends on whether the two pointers are set.
    AVStream video{}, audio{};
    struct Case {
        int mode;
        bool video, audio;
        int master;
    };
    for (const Case& c : std::vector<Case>{{1, true, true, kSyncVideoMaster},
                                           {1, false, true, kSyncAudioMaster},
                                           {0, true, true, kSyncAudioMaster},
                                           {0, true, false, kSyncExternalClock},
                                           {-1, true, true, kSyncAudioMaster},
                                           {-1, true, false, kSyncVideoMaster},
                                           {-1, false, false, kSyncExternalClock},
                                           {5, true, true, kSyncExternalClock}}) {
        InputState is;
        is.sync_mode = c.mode;
        is.video_st = c.video ? &video : nullptr;
        is.audio_st = c.audio ? &audio : nullptr;
        // The message runs the three values together: "-110" is mode -1 with video and without
        // audio.
        EXPECT_EQ(master_sync_type(&is), c.master) << c.mode << c.video << c.audio;
    }
}

TEST(StatusLine, TextWithoutStreamsShowsTheExternalClock) {
    InputState is;
    init_clock(&is.extclk, nullptr);
    // 75.4 seconds has to appear as 1:15, with the fraction dropped.
    set_clock(&is.extclk, 75.4, 0);
    // A stopped clock keeps the value it was set to, so the expected text does not depend on how
    // long the test takes to get here.
    is.extclk.stopped = 1;
    EXPECT_EQ(status_line_text(&is, 0),
              "clock: 1:15  fps: 0.00       :    0.000  A.Buf=    0 KByte (0)   V.Buf=    0 KByte "
              "(0)  Sub.Buf=    0 Byte (0)");
}

// The picture's shape is its width times the pixel aspect over its height. For 1920 x 1080 in 640
// x 480 the full width gives 640 * 1080 / 1920 = 360 rows, centred by (480 - 360) / 2 = 60. With
// pixels of 16:15, 720 x 576 becomes exactly 4:3 and leaves no border; with 64:45 the same size
// becomes 16:9.
TEST(DisplayGeometry, FitsThePictureAspectAndRoundsResizes) {
    struct Case {
        int area_w, area_h, pic_w, pic_h;
        AVRational sar;
        DisplayRect want;
    };
    for (const Case& c : std::vector<Case>{
             {640, 480, 720, 576, {16, 15}, {0, 0, 640, 480}},  // 4:3 PAL fills the area
             {640, 480, 1920, 1080, {1, 1}, {0, 60, 640, 360}},
             {640, 480, 642, 362, {0, 1}, {0, 60, 640, 360}},    // unknown aspect counts as 1
             {1001, 601, 100, 1000, {1, 1}, {470, 0, 60, 601}},  // tall picture, odd area
             {640, 480, 720, 576, {64, 45}, {0, 60, 640, 360}},  // 16:9 anamorphic
         }) {
        // The side that fills the area is taken as it is, even when odd: the tall picture keeps
        // 601 rows. Its width is 601 / 10, so 60, and its left edge 941 / 2, rounded down to 470.
        // For 642 x 362 the height works out at 360.9 and 360 is expected.
        DisplayRect r = fit_display_rect(0, 0, c.area_w, c.area_h, c.pic_w, c.pic_h, c.sar);
        EXPECT_EQ(r.x, c.want.x) << c.pic_w << "x" << c.pic_h;
        EXPECT_EQ(r.y, c.want.y) << c.pic_w << "x" << c.pic_h;
        EXPECT_EQ(r.w, c.want.w) << c.pic_w << "x" << c.pic_h;
        EXPECT_EQ(r.h, c.want.h) << c.pic_w << "x" << c.pic_h;
    }
    int w = 0, h = 0;
    // Both sides are rounded up, the width here by 9 and the height by 1. Near the upper end the
    // result has to stop at the window limit, which the 16,380 case checks.
    resized_mode_size(1001, 601, &w, &h);
    EXPECT_EQ(w, 1010);
    EXPECT_EQ(h, 602);
    resized_mode_size(16380, 100, &w, &h);
    EXPECT_EQ(w, kMaxWindowWidth);
}

// The order of preference is a host rectangle that has a size, then full screen, then the last
// window size, then 640 x 480. The first row sets all of the first three to show that the host
// wins. Only a position taken from the host is marked as placed.
TEST(DisplayGeometry, NewWindowTakesHostRectangleScreenLastOrDefaultSize) {
    struct Case {
        const char* name;
        VontrixVideoOutput host;
        // When false, the host rectangle is not passed at all and a null pointer goes in its
        // place.
        bool hosted, full_screen;
        int last_w, last_h;
        WindowPlacement want;
    };
    // The vertical position comes before the horizontal one in this structure: 40, 30 here is
    // expected as x = 30, y = 40.
    const VontrixVideoOutput rect{0, 40, 30, 800, 450, {}};
    // A width of 0 makes the whole rectangle unusable, its position included: the window falls
    // back to the last size at 0, 0 and is not marked as placed.
    const VontrixVideoOutput sizeless{0, 40, 30, 0, 450, {}};
    const VontrixVideoOutput wide{0, 0, 0, 20000, 100, {}};
    for (const Case& c : std::vector<Case>{
             {"host", rect, true, true, 320, 240, {30, 40, 800, 450, true}},
             {"host without size", sizeless, true, false, 320, 240, {0, 0, 320, 240, false}},
             {"full screen", {}, false, true, 320, 240, {0, 0, 1920, 1080, false}},
             {"last size", {}, false, false, 320, 240, {0, 0, 320, 240, false}},
             {"default", {}, false, false, 0, 0, {0, 0, 640, 480, false}},
             {"width limit", wide, true, false, 0, 0, {0, 0, kMaxWindowWidth, 100, true}},
         }) {
        const WindowPlacement p = choose_window_size(c.hosted ? &c.host : nullptr, c.full_screen,
                                                     1920, 1080, c.last_w, c.last_h);
        EXPECT_EQ(p.x, c.want.x) << c.name;
        EXPECT_EQ(p.y, c.want.y) << c.name;
        EXPECT_EQ(p.w, c.want.w) << c.name;
        EXPECT_EQ(p.h, c.want.h) << c.name;
        EXPECT_EQ(p.placed, c.want.placed) << c.name;
    }
}

// A window exposed or resized while playback is paused shows the picture it showed; the
// pictures queued behind it wait for playback to resume.
TEST(DisplayRefresh, ExposeOrResizeWhilePausedDoesNotStepThroughTheQueue) {
    // SDL reads the driver name when the video subsystem starts, so this has to come before
    // SDL_InitSubSystem.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The run settings are global to the test program. They are put back at the end so that later
    // tests do not inherit a displaying run.
    const RunSettings saved = m_vontrix_decoder.vontrix;
    m_vontrix_decoder.vontrix = RunSettings{};
    m_vontrix_decoder.vontrix.display_video = 1;
    AVStream video{};
    // Each event type starts from a fresh state, so the second round does not depend on how far
    // the first one moved its queue.
    for (Uint8 type : {Uint8(SDL_VIDEOEXPOSE), Uint8(SDL_VIDEORESIZE)}) {
        SCOPED_TRACE(int(type));
        InputState is;
        is.video_st = &video;
        is.video_stream = 0;
        is.display_mode = 0;
        constexpr int kQueued = 3;
        // Fills the queue by hand in place of a decoder: three pictures 40 ms apart, at 0, 0.04
        // and 0.08 s, carrying the video queue's current serial so that they count as belonging to
        // it.
        for (int i = 0; i < kQueued; ++i) {
            PictureQueueEntry& e = is.pictq[i];
            e.allocated = 1;
            e.serial = is.videoq.serial;
            e.pts = i * 0.04;
            e.duration = 0.04;
        }
        // Count and write index have to agree with the entries filled above; the read index stays
        // at 0, the first picture.
        is.picture_count = kQueued;
        is.write_index = kQueued;

        double remaining = 0;
        // The first pass shows picture 0 and takes it off the queue, leaving 2. It has to happen
        // before the pause, so that there is a shown picture to draw again.
        event_loop_idle_pass(&is, &remaining);
        ASSERT_EQ(is.picture_count, kQueued - 1);
        is.pause_request = 1;
        SDL_Event event{};
        event.type = type;
        // The size matters for the resize event alone; an expose event carries no more than its
        // type.
        event.resize.w = 320;
        event.resize.h = 240;
        EXPECT_TRUE(handle_event_loop_event(&is, event));
        // Several passes, because a redraw that wrongly advanced could do so on any later pass and
        // not just on the first after the event.
        for (int pass = 0; pass < 5; ++pass) event_loop_idle_pass(&is, &remaining);
        EXPECT_EQ(is.picture_count, kQueued - 1);
        EXPECT_EQ(is.read_index, 1);

        // Resumed, the next picture is shown when due.
        is.pause_request = 0;
        // The next picture is due after 40 ms and the loop allows about half a second. It stops at
        // the first change of the count, so the check after it sees a single step even on a slow
        // machine.
        for (int pass = 0; pass < 50 && is.picture_count == kQueued - 1; ++pass) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            event_loop_idle_pass(&is, &remaining);
        }
        EXPECT_EQ(is.picture_count, kQueued - 2);
    }
    m_vontrix_decoder.vontrix = saved;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
}

// The player's keys and events on an opened input under SDL's dummy drivers: 'a' moves the
// listening audio to the next audio stream and round again, event 30 (as 'v') reopens the
// video stream, event 29 (as the pause key) pauses and resumes.
TEST(PlayerKeys, AudioCyclesVideoReopensAndPauseToggles) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
    // The mapping fixes the stream numbers the test relies on: 0 is video, 1 the 440 Hz tone and 2
    // the 880 Hz tone.
    const auto clip = vt::makeMedia(
        "keys.mkv",
        "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -f lavfi -i sine=frequency=440:d=1 -f lavfi "
        "-i sine=frequency=880:d=1 -map 0 -map 1 -map 2 -c:v ffv1 -c:a pcm_s16le");
    const RunSettings saved = m_vontrix_decoder.vontrix;
    m_vontrix_decoder.vontrix = RunSettings{};
    m_vontrix_decoder.vontrix.display_video = 1;
    m_vontrix_decoder.vontrix.display_audio = 1;
    InputState is;
    // The queues are set up by hand before the components that work with them are opened.
    packet_queue_init(&is.videoq);
    packet_queue_init(&is.audioq);
    ASSERT_EQ(avformat_open_input(&is.ic, clip.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(is.ic, nullptr), 0);
    ASSERT_EQ(is.ic->nb_streams, 3u);
    ASSERT_EQ(stream_component_open(&is, 0), 0);
    ASSERT_EQ(stream_component_open(&is, 1), 0);

    // Builds one event and requires the event loop to accept it. The two player events carry no
    // key, so the key defaults to unknown.
    auto send = [&](int type, SDLKey key = SDLK_UNKNOWN) {
        SDL_Event event{};
        if (type == SDL_VIDEORESIZE) {
            event.resize.w = 320;
            event.resize.h = 240;
        } else {
            event.key.keysym.sym = key;
        }
        event.type = static_cast<Uint8>(type);
        EXPECT_TRUE(handle_event_loop_event(&is, event));
    };
    send(SDL_VIDEORESIZE);  // the window the keys belong to
    send(SDL_KEYDOWN, SDLK_a);
    // From stream 1 the key moves to 2, and from there back to 1: the search wraps past stream 0
    // because that is video.
    EXPECT_EQ(is.audio_stream, 2);
    send(SDL_KEYDOWN, SDLK_a);
    EXPECT_EQ(is.audio_stream, 1);
    EXPECT_NE(is.listening, nullptr);

    // Taken just before reopening, so the check below measures the change made by this one event
    // and does not depend on how many serials opening the stream used.
    const int serial = is.videoq.serial;
    send(kEventReopenVideo);
    EXPECT_EQ(is.video_stream, 0);
    EXPECT_EQ(is.videoq.serial, serial + 1) << "the video queue starts again";
    // Closing a stream has to stop its queue; after the reopening the queue must accept packets
    // again, or the new decoder would get nothing.
    EXPECT_FALSE(is.videoq.aborted);

    send(kEventTogglePause);
    EXPECT_TRUE(is.pause_request);
    send(kEventTogglePause);
    EXPECT_FALSE(is.pause_request);

    // Components are closed before the input, since they refer to streams that
    // avformat_close_input frees. The current indices are passed because the keys may have changed
    // them.
    stream_component_close(&is, is.audio_stream);
    stream_component_close(&is, is.video_stream);
    avformat_close_input(&is.ic);
    m_vontrix_decoder.vontrix = saved;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

// A clip with two subrip subtitle streams made from .srt files.
vt::fs::path subtitledClip() {
    // The first stream has two texts with a gap from 1.0 to 1.2 s, one with italic tags and one
    // with two lines. The second has a single text from 0 to 3 s, so the two streams can be told
    // apart by text and by count.
    const std::string subs[2] = {
        "1\n00:00:00,200 --> 00:00:01,000\nFirst {\\i1}line{\\i0}\n\n"
        "2\n00:00:01,200 --> 00:00:02,000\nSecond\nline two\n\n",
        "1\n00:00:00,000 --> 00:00:03,000\nOther language\n\n"};
    std::string args = "-f lavfi -i testsrc2=s=160x120:r=25:d=3";
    // The .srt files become inputs 1 and 2 after the generated video, and the mapping turns them
    // into streams 1 and 2 of the clip.
    for (int i = 0; i < 2; i++) {
        const vt::fs::path srt = vt::workDir() / ("subs_" + std::to_string(i) + ".srt");
        std::ofstream(srt) << subs[i];
        args += " -i " + vt::shellQuote(srt.string());
    }
    return vt::makeMedia("subtitled.mkv", args + " -map 0 -map 1 -map 2 -c:v ffv1 -c:s srt");
}

// 't' takes the first subtitle stream, then the next, then none; the subtitle due with a
// picture is shown (the text in the window's caption) and those that ended are freed.
TEST(PlayerKeys, SubtitleKeyCyclesStreamsAndShowsTheTextDue) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const auto clip = subtitledClip();
    const RunSettings saved = m_vontrix_decoder.vontrix;
    m_vontrix_decoder.vontrix = RunSettings{};
    m_vontrix_decoder.vontrix.display_video = 1;
    InputState is;
    packet_queue_init(&is.videoq);
    packet_queue_init(&is.subtitleq);
    ASSERT_EQ(avformat_open_input(&is.ic, clip.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(is.ic, nullptr), 0);
    ASSERT_EQ(is.ic->nb_streams, 3u);
    // Sends one key press through the same handler the event loop uses.
    auto key = [&](SDLKey k) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = k;
        EXPECT_TRUE(handle_event_loop_event(&is, event));
    };
    SDL_Event resize{};
    resize.type = SDL_VIDEORESIZE;
    resize.resize.w = 320;
    resize.resize.h = 240;
    EXPECT_TRUE(handle_event_loop_event(&is, resize));  // the window the keys belong to
    // The round ends on stream 1 again, the one with two subtitles, because the packets read next
    // are chosen by the current stream.
    for (int want : {1, 2, -1, 1}) {
        key(SDLK_t);
        EXPECT_EQ(is.subtitle_stream, want);
    }
    // The reading thread's part: the stream's packets into the subtitle queue.
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(is.ic, pkt) >= 0) {
        if (pkt->stream_index == is.subtitle_stream) {
            AVPacket* copy = av_packet_alloc();
            // Moving hands the data to the new packet and leaves pkt blank, so the unref at the
            // end of the loop does nothing for a queued packet and releases the others.
            av_packet_move_ref(copy, pkt);
            packet_queue_put(&is.subtitleq, copy);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Packets are decoded beside this thread, so the test waits until both subtitles are ready.
    // Asking earlier could find none due merely because decoding had not got that far.
    ASSERT_TRUE(vt::waitUntil([&] { return queued_subtitles(&is) == 2; }, std::chrono::seconds(20),
                              std::chrono::milliseconds(10)));
    // The rows have to stay in order of time, because each call frees the subtitles that ended
    // before its pts. At 1.1 s the first, which ended at 1.0, is gone; at 2.5 s the second is too.
    struct Case {
        double pts;
        bool due;
        const char* text;
        int left;  // subtitles still queued afterwards
    };
    for (const Case& c : std::vector<Case>{{0.1, false, "", 2},
                                           {0.5, true, "First line", 2},
                                           {1.1, false, "", 1},
                                           {1.5, true, "Second\nline two", 1},
                                           {2.5, false, "", 0}}) {
        const SubtitleShown shown = show_subtitle(&is, c.pts, nullptr);
        EXPECT_EQ(shown.due, c.due) << c.pts;
        EXPECT_EQ(shown.text, c.text) << c.pts;
        EXPECT_EQ(queued_subtitles(&is), c.left) << c.pts;
    }

    // Shown with a picture: the text goes into the caption, and leaves it when none is due.
    key(SDLK_t);
    ASSERT_EQ(is.subtitle_stream, 2);
    // The first loop read the clip to its end, so without going back to the start no packet of
    // stream 2 would be found.
    av_seek_frame(is.ic, -1, 0, AVSEEK_FLAG_BACKWARD);
    pkt = av_packet_alloc();
    while (av_read_frame(is.ic, pkt) >= 0) {
        if (pkt->stream_index == 2) {
            AVPacket* copy = av_packet_alloc();
            av_packet_move_ref(copy, pkt);
            packet_queue_put(&is.subtitleq, copy);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    ASSERT_TRUE(vt::waitUntil([&] { return queued_subtitles(&is) == 1; }, std::chrono::seconds(20),
                              std::chrono::milliseconds(10)));
    // No video component is opened here; an empty stream on the stack lets the event loop treat
    // the hand-made pictures as video.
    AVStream video{};
    is.video_st = &video;
    is.video_stream = 0;
    is.display_mode = 0;
    for (int i = 0; i < 2; i++) {
        PictureQueueEntry& e = is.pictq[i];
        e.allocated = 1;
        e.serial = is.videoq.serial;
        // The first picture lies inside the subtitle's 0 to 3 s, the second after its end, so
        // showing one after the other has to set the text and then clear it.
        e.pts = i == 0 ? 1.0 : 3.5;
        e.duration = 0.04;
    }
    is.picture_count = 2;
    is.write_index = 2;
    double remaining = 0;
    char* caption = nullptr;
    event_loop_idle_pass(&is, &remaining);
    ASSERT_EQ(is.picture_count, 1);
    // SDL hands out a pointer to its own string: it must not be freed, and it is fetched again
    // further down because a new caption can replace it.
    SDL_WM_GetCaption(&caption, nullptr);
    ASSERT_NE(caption, nullptr);
    EXPECT_NE(std::string(caption).find(" - Other language"), std::string::npos) << caption;
    // The second picture is due 2.5 s after the first. The limit of 2,000 passes gives at least 20
    // s, and the loop ends as soon as the picture has been shown.
    for (int pass = 0; pass < 2000 && is.picture_count > 0; pass++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        event_loop_idle_pass(&is, &remaining);
    }
    ASSERT_EQ(is.picture_count, 0);
    SDL_WM_GetCaption(&caption, nullptr);
    EXPECT_EQ(std::string(caption).find(" - "), std::string::npos) << caption;
    EXPECT_EQ(queued_subtitles(&is), 0);

    // Takes the local stream out of the state again before anything is closed: it belongs to this
    // function and not to the input.
    is.video_st = nullptr;
    is.video_stream = -1;
    stream_component_close(&is, is.subtitle_stream);
    EXPECT_EQ(is.subtitle_stream, -1);
    avformat_close_input(&is.ic);
    m_vontrix_decoder.vontrix = saved;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
}

TEST(Subtitles, BitmapIsBlendedByItsPaletteAlpha) {
    // A 160 x 120 grey picture; a 4 x 2 bitmap at (2, 2): opaque white, transparent, half red.
    constexpr int kW = 160, kH = 120;
    // Chroma has half the width and half the height, hence a quarter of the samples. 128 is
    // neutral in U and V, so any colour in them afterwards comes from the bitmap.
    std::vector<uint8_t> y(kW * kH, 128), u(kW * kH / 4, 128), v(kW * kH / 4, 128);
    YuvPicture pic{{y.data(), u.data(), v.data()}, {kW, kW / 2, kW / 2}, kW, kH};
    // One palette index per pixel, in two equal rows of 4: white, transparent, half red, white.
    uint8_t indices[8] = {0, 1, 2, 0, 0, 1, 2, 0};
    // Entries are alpha, red, green, blue from the top byte down; 0x80 is an alpha of 128 out of
    // 255.
    uint32_t palette[256] = {0xffffffffu, 0x00000000u, 0x80ff0000u};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = 2;
    rect.y = 2;
    rect.w = 4;
    rect.h = 2;
    rect.data[0] = indices;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[0] = 4;
    blend_subtitle_rect(&pic, &rect, kW, kH);
    EXPECT_EQ(y[2 * kW + 2], 235) << "opaque white: studio-range white";
    EXPECT_EQ(y[2 * kW + 3], 128) << "transparent: untouched";
    EXPECT_EQ(y[2 * kW + 4], 105) << "half red: (128 * 127 + 82 * 128) / 255, rounded";
    EXPECT_EQ(y[1 * kW + 2], 128) << "outside";
    // Pixel (4, 2) falls on chroma column 2 of row 1, index 80 + 2. Full red has V 240, so the
    // blend gives (128 * 127 + 240 * 128) / 255 = 184.
    EXPECT_EQ(v[1 * kW / 2 + 2], 184) << "red's chroma at the even pixel (4, 2)";
    EXPECT_EQ(u[1 * kW / 2 + 1], 128) << "white has no chroma";

    // Clipped at the picture's edge.
    rect.x = kW - 2;
    // From column 158 just two of the four columns fit. Without clipping the other two would land
    // at the start of the next row, as the rows follow each other in memory.
    blend_subtitle_rect(&pic, &rect, kW, kH);
    EXPECT_EQ(y[2 * kW + kW - 2], 235);
}

// In the bare form the text follows the eighth comma, in the "Dialogue:" form the ninth, because
// that one has two times in place of one number. Commas after that point belong to the text. Tags
// in braces are removed, \N becomes a line break, and a line with too few fields gives an empty
// text.
TEST(Subtitles, TextOfTextAndAssRectangles) {
    struct Case {
        AVSubtitleType type;
        const char* field;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {SUBTITLE_ASS, "0,0,Default,,0,0,0,,Hello {\\b1}bold{\\b0}\\Nworld",
              "Hello bold\nworld"},
             {SUBTITLE_ASS, "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a, b", "a, b"},
             {SUBTITLE_ASS, "0,0,Default", ""},
             {SUBTITLE_TEXT, "plain text", "plain text"},
         }) {
        AVSubtitleRect rect{};
        rect.type = c.type;
        // The rectangle's text fields are pointers to writable characters, so the constant is
        // copied. The string has to live until the call below has read it; the rectangle does not
        // own it.
        std::string field = c.field;
        (c.type == SUBTITLE_ASS ? rect.ass : rect.text) = field.data();
        EXPECT_EQ(subtitle_rect_text(&rect), c.text) << c.field;
    }
}

// Rows of one picture column, bottom first, as 0xRRGGBB.
std::vector<uint32_t> columnBottomUp(const AudioDisplay& ad, int column) {
    // Row i of the result is picture row height - 1 - i, so for a spectrum the index grows with
    // frequency.
    std::vector<uint32_t> rows;
    for (int y = ad.height() - 1; y >= 0; y--)
        rows.push_back(ad.pixels()[size_t(y) * ad.width() + column]);
    return rows;
}

// The shift picks the colour: 16 for red, 8 for green. The first of several equally bright rows
// wins, so a black column gives 0.
int brightestRow(const std::vector<uint32_t>& rows, int shift) {
    int best = 0;
    for (int i = 1; i < int(rows.size()); i++)
        if ((rows[i] >> shift & 0xff) > (rows[best] >> shift & 0xff)) best = i;
    return best;
}

// Interleaved 16-bit stereo: a tone per channel.
std::vector<int16_t> stereoTones(double left_hz, double right_hz, int rate, int frames,
                                 double amplitude) {
    // Holds two values per frame, left then right. The amplitude must not exceed 32,767, or the
    // conversion to 16 bits would overflow at the peaks.
    std::vector<int16_t> s;
    for (int i = 0; i < frames; i++) {
        s.push_back(int16_t(amplitude * std::sin(2 * M_PI * left_hz * i / rate)));
        s.push_back(int16_t(amplitude * std::sin(2 * M_PI * right_hz * i / rate)));
    }
    return s;
}

// 48 kHz into a 240-row spectrum: 512 samples, 93.75 Hz per row.
TEST(AudioDisplay, SpectrumPeaksInTheRowsOfEachChannelsTone) {
    AudioDisplay ad;
    const auto tones = stereoTones(3000, 6000, 48000, 48000, 20000);
    // The length is in bytes: 96,000 values of 2 bytes.
    ad.push(reinterpret_cast<const uint8_t*>(tones.data()), int(tones.size() * 2), 0, 0);
    const int start =
        ad.start_index(2, 48000, AudioDisplay::spectrum_samples(240), false, false, 0);
    for (int column = 0; column < 3; column++) {
        // Each unpaused drawing fills one column and moves on to the next, so the column to be
        // drawn equals the number drawn so far.
        EXPECT_EQ(ad.column(), column);
        ad.draw_spectrum(2, start, 100, 240, false);
        const auto rows = columnBottomUp(ad, column);
        // 3,000 / 93.75 = 32 and 6,000 / 93.75 = 64, so each tone falls exactly on a row.
        EXPECT_EQ(brightestRow(rows, 16), 32) << "red: first channel at 3 kHz";
        EXPECT_EQ(brightestRow(rows, 8), 64) << "green: second channel at 6 kHz";
        EXPECT_EQ(rows[32] >> 16, 255u);
        EXPECT_LT(rows[150] >> 16 & 0xff, 40u) << "far from both tones";
    }
    // Paused, the same column is drawn again.
    ad.draw_spectrum(2, start, 100, 240, true);
    // The paused drawing reused column 3 without moving on. That is why the blank check looks at
    // column 4: column 3 now has content.
    EXPECT_EQ(ad.column(), 3);
    EXPECT_EQ(columnBottomUp(ad, 4)[32], 0u) << "columns ahead stay black";
}

TEST(AudioDisplay, WavesDrawEachChannelInItsBandFromAFixedPointOfTheTone) {
    AudioDisplay ad;
    // A steady tone: the left channel at full band height, the right silent.
    const auto tones = stereoTones(480, 0, 48000, 9600, 32767);
    ad.push(reinterpret_cast<const uint8_t*>(tones.data()), int(tones.size() * 2), 0, 0);
    constexpr int kWidth = 200, kHeight = 200;  // bands of 100 rows, lines up to 45 rows
    const int start = ad.start_index(2, 48000, kWidth, true, false, 0);
    // The start counts single values of interleaved samples; an odd one would swap left and right.
    EXPECT_EQ(start % 2, 0) << "starts on the first channel";
    ad.draw_waves(2, start, kWidth, kHeight);
    auto white = [&](int x, int y) { return ad.pixels()[size_t(y) * kWidth + x] == 0xffffffu; };
    int tallest = 0;
    for (int x = 0; x < kWidth; x++) {
        int count = 0;
        for (int y = 0; y < 100; y++) count += white(x, y);
        tallest = std::max(tallest, count);
        // Begins at 101 because row 100 holds the line between the two bands, which is checked on
        // its own below.
        for (int y = 101; y < kHeight; y++) ASSERT_FALSE(white(x, y)) << "silent band " << x;
    }
    // A full-scale sample reaches 32,767 / 32,768 of 45 rows, so a result rounded down to 44 is as
    // good as 45.
    EXPECT_GE(tallest, 44);
    EXPECT_LE(tallest, 45);
    // Triggered 4.5 samples before the tone crosses zero falling (480 Hz: 100 samples a
    // period): the first column is a short line below the middle (positive samples are drawn
    // downward), the tenth a short one above it.
    int first = 0;
    for (int y = 0; y < 100; y++) first += white(0, y);
    // 4.5 samples before the crossing the tone stands at sin(2 * pi * 4.5 / 100) = 0.28 of full
    // scale, about 12.6 of 45 rows. The range leaves room for rounding and for the trigger being a
    // sample off.
    EXPECT_GE(first, 8);
    EXPECT_LE(first, 16);
    EXPECT_TRUE(white(0, 52));
    EXPECT_FALSE(white(0, 48));
    // Column 10 lies 5.5 samples after the crossing, where the tone is negative, so its line goes
    // up from the middle at row 50: row 48 is white and row 52 is not.
    EXPECT_TRUE(white(10, 48));
    EXPECT_FALSE(white(10, 52));
    for (int x = 0; x < kWidth; x++) EXPECT_EQ(ad.pixels()[size_t(100) * kWidth + x], 0x0000ffu);

    // The picture follows the samples heard: with nothing new and paused, the start stays.
    EXPECT_EQ(ad.start_index(2, 48000, kWidth, true, true, 0), start);
}

// The real listening path under SDL's dummy drivers: the output callback feeds the display,
// the event loop draws the spectrum of the tone being played.
TEST(AudioDisplay, EventLoopDrawsTheSpectrumOfThePlayedClip) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
    // The tone lasts longer than the 15 s allowed for drawing, so the wait cannot fail because the
    // clip ran out.
    const auto clip = vt::makeMedia("tone_3k.wav", "-f lavfi -i sine=frequency=3000:r=48000:d=20");
    const RunSettings saved = m_vontrix_decoder.vontrix;
    m_vontrix_decoder.vontrix = RunSettings{};
    m_vontrix_decoder.vontrix.display_video = 1;
    m_vontrix_decoder.vontrix.display_audio = 1;
    InputState is;
    packet_queue_init(&is.videoq);
    packet_queue_init(&is.audioq);
    ASSERT_EQ(avformat_open_input(&is.ic, clip.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(is.ic, nullptr), 0);
    ASSERT_EQ(stream_component_open(&is, 0), 0);
    ASSERT_NE(listening_audio_display(&is), nullptr);
    // Set by hand before the first pass of the event loop, so that it draws the spectrum from the
    // start.
    is.display_mode = kDisplaySpectrum;
    std::atomic<bool> reading{true};
    // The reading thread's part: packets into the listening queue.
    struct Reader {
        // Joins the thread in its destructor too, so a failed ASSERT that leaves the test early
        // does not destroy a running thread. Declared after is, it is also destroyed first, while
        // the input it reads still exists.
        std::atomic<bool>& reading;
        std::thread thread;
        void stop() {
            reading = false;
            if (thread.joinable()) thread.join();
        }
        ~Reader() { stop(); }
    } reader{reading, std::thread([&] {
                 while (reading) {
                     AVPacket* pkt = av_packet_alloc();
                     if (av_read_frame(is.ic, pkt) < 0) {
                         av_packet_free(&pkt);
                         break;
                     }
                     packet_queue_put(&is.audioq, pkt);  // the queue owns it
                     // Holds back at about 20 packets so the whole clip is not read into memory.
                     // The flag is checked here as well, or stopping could wait for ever on a
                     // queue nobody empties.
                     while (reading && is.audioq.packet_count > 20)
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 }
             })};
    // A shared reference, so the display outlasts the listening output that also uses it.
    const std::shared_ptr<AudioDisplay> ad = listening_audio_display(&is);
    double remaining = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ad->column() < 20 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        event_loop_idle_pass(&is, &remaining);
    }
    reading = false;
    ASSERT_GE(ad->column(), 20) << "the display is redrawn every 20 ms";
    // The window's rows (480, or the last size of a window) set the spectrum's samples: 3 kHz
    // lies in the row of its share of the 48 kHz rate.
    const double row = 3000.0 * AudioDisplay::spectrum_samples(ad->height()) / 48000;
    // column() is the next column to be drawn, so the newest finished one is the column before it.
    const auto rows = columnBottomUp(*ad, ad->column() - 1);
    EXPECT_NEAR(brightestRow(rows, 16), row, 1.0);
    stream_component_close(&is, is.audio_stream);
    // The thread has to be joined before the input is closed, because it may still be inside
    // av_read_frame on it.
    reader.stop();
    avformat_close_input(&is.ic);
    m_vontrix_decoder.vontrix = saved;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

// A displaying run on a machine without a screen (SDL's dummy drivers): the worker plays the
// clip at its pace and reports its status line into the slot.
struct HeadlessRun {
    // Status lines in the order seen, without repeats of the same text in a row.
    std::vector<std::string> status_texts;
    VontrixProjectInfo end{};
    std::string log;
};

// Eight channels, each with its own tone, and 4 seconds of video: more channels than SDL's dummy
// device takes, which forces the fall-back in the log.
vt::fs::path surroundClip() {
    return vt::makeMedia(
        "display_71.mkv",
        "-f lavfi -i testsrc2=s=642x362:r=25:d=4 -f lavfi -i "
        "aevalsrc=" +
            vt::shellQuote("sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|sin(770*2*PI*t)|"
                           "sin(880*2*PI*t)|sin(990*2*PI*t)|sin(1100*2*PI*t)|sin(1210*2*PI*t)"
                           ":s=48000:d=4:c=7.1") +
            " -c:v ffv1 -c:a pcm_s16le");
}

// Runs one project from creation to termination and returns what can be checked afterwards. The
// drivers are set before the project is created, so that a worker started from then on gets them
// from the environment.
HeadlessRun runHeadless(const std::string& name, const char* audio_driver, uint32_t mode = 0,
                        const vt::fs::path& clip = surroundClip()) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", audio_driver, 1);
    vt::TempDir dir(name);
    wt::Project p = wt::createProject(clip.string(), dir, name);
    HeadlessRun run;
    EXPECT_EQ(p.create_result, 0);
    VontrixAnalysisSettings s =
        wt::analysisSettings(p, DISPLAY_VIDEO | DISPLAY_AUDIO | ANALYSIS_MODE_STATUS_OUTPUT | mode);
    EXPECT_EQ(wt::initProject(p, s), 0);
    EXPECT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    // The condition has a side effect: each poll also collects the status line, since the slot
    // shows just the current one. Waiting ends when the run finishes or when it has stopped with
    // an error.
    run.end = wt::waitForStatus(
        p.key,
        [&](const VontrixProjectInfo& status) {
            char text[256] = {};
            if (Vontrix_GetRealtimeStatusInfo(p.key.c_str(), text) == 0 && *text &&
                (run.status_texts.empty() || run.status_texts.back() != text))
                run.status_texts.push_back(text);
            return status.is_finished || (!status.is_running && status.error);
        },
        std::chrono::seconds(60));
    // Finished can be reported while the worker is still running. This second wait gives it up to
    // 5 s to end, so that the log is read after its last lines.
    wt::waitForStatus(
        p.key, [](const VontrixProjectInfo& s) { return !s.is_running; }, std::chrono::seconds(5));
    // Read before the temporary folder goes out of scope at the end of this function.
    run.log = vt::readFile(dir.path() / (p.key + "_log.txt"));
    Vontrix_Project_Terminate(p.key.c_str());
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    return run;
}

TEST(HeadlessDisplay, ListeningRunReportsClockAndPlaysWithSixOfEightChannels) {
    HeadlessRun run = runHeadless("headless_dummy", "dummy");
    EXPECT_TRUE(run.end.is_finished);
    EXPECT_EQ(run.end.error, 0);
    ASSERT_FALSE(run.status_texts.empty()) << run.log;
    // Audio is the master: the line shows the audio-video difference.
    EXPECT_TRUE(std::regex_search(run.status_texts.back(),
                                  std::regex(R"(^clock: 0:0[1-4]  fps: [0-9.]+   A-V :)")))
        << run.status_texts.back();
    // SDL's dummy device refuses 8 channels and takes 6.
    EXPECT_NE(run.log.find("SDL_OpenAudio (8 channels)"), std::string::npos) << run.log;
    // A line with a channel count is written for a refused try, so 8 appears and the accepted 6
    // must not.
    EXPECT_EQ(run.log.find("SDL_OpenAudio (6 channels)"), std::string::npos);
    EXPECT_EQ(run.log.find("audio open failed"), std::string::npos);
}

TEST(HeadlessDisplay, WithoutAudioDeviceTheRunGoesOnWithVideoOnly) {
    HeadlessRun run = runHeadless("headless_noaudio", "none_here");
    EXPECT_TRUE(run.end.is_finished);
    EXPECT_EQ(run.end.error, 0);
    size_t at = 0;
    // Each search starts where the last match was found, which proves the order of the tries as
    // well as their presence.
    for (int channels : {8, 6, 4, 2, 1}) {
        at = run.log.find("SDL_OpenAudio (" + std::to_string(channels) + " channels)", at);
        EXPECT_NE(at, std::string::npos) << channels << "\n" << run.log;
    }
    EXPECT_NE(run.log.find("No more channel combinations to try, audio open failed"),
              std::string::npos);
    ASSERT_FALSE(run.status_texts.empty());
    EXPECT_TRUE(
        std::regex_search(run.status_texts.back(), std::regex(R"(^clock: 0:0[1-4] .* M-V :)")))
        << run.status_texts.back();
}

TEST(HeadlessDisplay, ListeningBesideAudioAnalysisEndsWithTheInput) {
    // Listening and analysis both need the audio of the same input here; the run must still reach
    // its end with neither holding up the other.
    HeadlessRun run = runHeadless("headless_analysis", "dummy", ANALYSE_AUDIO);
    EXPECT_TRUE(run.end.is_finished) << run.log;
    EXPECT_EQ(run.end.error, 0);
    EXPECT_FALSE(run.status_texts.empty());
}

// The window of a run without pictures shows the spectrum of what it plays; a run told to show
// waves shows them instead of its pictures. Both play to the end.
TEST(HeadlessDisplay, AudioDisplayRunsPlayToTheEnd) {
    const auto tone = vt::makeMedia("display_tone.mka",
                                    "-f lavfi -i sine=frequency=1000:r=48000:d=3 -c:a pcm_s16le");
    // No mode is requested for this run: the spectrum, logged as mode 2, follows from the clip
    // having no pictures.
    HeadlessRun spectrum = runHeadless("headless_spectrum", "dummy", 0, tone);
    EXPECT_TRUE(spectrum.end.is_finished) << spectrum.log;
    EXPECT_EQ(spectrum.end.error, 0);
    EXPECT_NE(spectrum.log.find("is->display_mode : 2"), std::string::npos) << spectrum.log;

    // Set for the second run alone and removed right after it. That run uses the default clip,
    // which has pictures, so mode 1 in its log shows that the variable overrides them.
    setenv("VONTRIX_SHOW_MODE", "waves", 1);
    HeadlessRun waves = runHeadless("headless_waves", "dummy");
    unsetenv("VONTRIX_SHOW_MODE");
    EXPECT_TRUE(waves.end.is_finished) << waves.log;
    EXPECT_EQ(waves.end.error, 0);
    EXPECT_NE(waves.log.find("is->display_mode : 1"), std::string::npos) << waves.log;
}

}  // namespace
