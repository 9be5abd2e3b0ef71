// Parts of the decoding pipeline that the process tests cannot pin down: packet queue
// accounting, the picture-queue hand-over against a four-picture check window, the decoder
// message log rules, the watch dog's limits and the texts the worker writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "AnalysisSeam.h"
#include "DecoderMessageLog.h"
#include "InitDecoder.h"
#include "PacketQueue.h"
#include "StreamInfo.h"
#include "Watchdog.h"
#include "WorkerDecoder.h"
#include "test_support.h"

extern "C" {
#include <libavutil/log.h>
}

TEST(PacketQueue, CountsBytesSerialsAndRefusesWhenAborted) {
    PacketQueue q;
    packet_queue_init(&q);
    packet_queue_start(&q);
    EXPECT_EQ(q.serial, 1);
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(av_new_packet(p, 1000), 0);
    ASSERT_EQ(packet_queue_put(&q, p), 0);
    EXPECT_EQ(q.byte_size,
              1000 + kPacketNodeOverhead + kPacketNodeOverhead);  // with the flush packet

    AVPacket* out = nullptr;
    int serial = 0;
    ASSERT_EQ(packet_queue_get(&q, &out, false, &serial), 1);
    EXPECT_TRUE(is_flush_packet(out));
    av_packet_free(&out);
    ASSERT_EQ(packet_queue_get(&q, &out, false, &serial), 1);
    EXPECT_EQ(out->size, 1000);
    EXPECT_EQ(q.byte_size, 0);
    av_packet_free(&out);
    EXPECT_EQ(packet_queue_get(&q, &out, false, &serial), 0);

    packet_queue_abort(&q);
    AVPacket* late = av_packet_alloc();
    av_new_packet(late, 10);
    EXPECT_EQ(packet_queue_put(&q, late), -1);  // freed by the queue (ASan checks the leak)
    EXPECT_EQ(packet_queue_put(&q, flush_packet()), -1);
    EXPECT_EQ(packet_queue_get(&q, &out, true, &serial), -1);
    packet_queue_destroy(&q);
}

TEST(PacketQueue, ClockOfAFlushedQueueIsNotANumber) {
    PacketQueue q;
    packet_queue_init(&q);
    packet_queue_start(&q);
    Clock c;
    init_clock(&c, &q.serial);
    set_clock(&c, 5.0, q.serial);
    EXPECT_NEAR(clock_time(&c), 5.0, 0.1);
    packet_queue_put(&q, flush_packet());
    EXPECT_TRUE(std::isnan(clock_time(&c)));
    packet_queue_destroy(&q);
}

// The checks as the picture queue meets them: pictures taken in ring order, each kept until
// four more have followed (the sequence checks' window), the rest given back at the end.
static void windowed_checks(InputState* is, int qlen, int* released) {
    std::vector<int> window;
    int next = 0;
    std::unique_lock<std::mutex> lock(is->analysis_mutex);
    for (;;) {
        PictureQueueEntry& e = is->pictq[next];
        if (e.state == kPictureDecoded) {
            e.state = kPictureDone;
            window.push_back(next);
            next = (next + 1) % qlen;
            if (window.size() > static_cast<size_t>(kCheckWindowPictures)) {
                window.erase(window.begin());
                is->analysis_count--;
                ++*released;
                signal_picture_queue(is);
            }
            continue;
        }
        if (!is->video_decoding_active) break;
        is->preprocessor_cond.wait_for(lock, std::chrono::milliseconds(50));
    }
    is->analysis_count -= static_cast<int>(window.size());
    *released += static_cast<int>(window.size());
}

TEST(PictureQueue, DecoderNeverWaitsForeverOnTheCheckWindow) {
    for (int priority : {0, 1, 5, 10}) {
        WorkerDecoder& d = m_vontrix_decoder;
        d.vontrix.analyse_video = 1;
        d.vontrix.frame_filter = 0;
        d.picture_queue_length = priority_profile(priority, true).picture_queue_length;
        auto is = std::make_unique<InputState>();
        packet_queue_init(&is->videoq);
        packet_queue_start(&is->videoq);
        is->video_decoding_active = 1;
        int released = 0;
        std::thread checks(windowed_checks, is.get(), d.picture_queue_length, &released);

        AVFrame* frame = av_frame_alloc();
        frame->width = 16;
        frame->height = 16;
        frame->format = AV_PIX_FMT_YUV420P;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; i++)
            ASSERT_EQ(enqueue_picture(&d, is.get(), frame, i * 0.04, 0.04, i, 1), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << priority;
        is->video_decoding_active = 0;
        {
            std::lock_guard<std::mutex> lock(is->analysis_mutex);
            is->preprocessor_cond.notify_all();
        }
        checks.join();
        EXPECT_EQ(released, 40);
        EXPECT_EQ(is->analysis_count, 0);
        EXPECT_EQ(is->m_FrameCounter, 40);
        av_frame_free(&frame);
        packet_queue_destroy(&is->videoq);
        for (PictureQueueEntry& e : is->pictq) FreeAnalysisBuffers(&d, is.get(), &e);
    }
}

TEST(PictureQueue, QueueLengthFollowsThePriorityWithRoomForTheWindow) {
    struct Case {
        int priority;
        bool analyse;
        int length, groups, threads;
    };
    const Case cases[] = {
        {0, true, 8, 1, 4},   {2, true, 8, 1, 2},  {5, true, 16, 2, 2},  {9, true, 24, 6, 6},
        {15, true, 32, 8, 7}, {12, true, 8, 1, 4}, {10, false, 4, 1, 4},
    };
    for (const Case& c : cases) {
        PriorityProfile p = priority_profile(c.priority, c.analyse);
        EXPECT_EQ(p.picture_queue_length, c.length) << c.priority;
        EXPECT_EQ(p.analysis_groups, c.groups) << c.priority;
        EXPECT_EQ(p.threads_per_group, c.threads) << c.priority;
        if (c.analyse) {
            EXPECT_GE(p.picture_queue_length - 3, kCheckWindowPictures + 1);
        }
    }
}

TEST(DecoderMessageLog, WritesErrorsAndWarningsMoreThanFourFramesApart) {
    vt::TempDir dir("msglog");
    std::string path = (dir / "sub.ERROR.log").string();
    install_error_logger(path);
    static AVClass cls = [] {
        AVClass c{};
        c.class_name = "h264";
        c.item_name = [](void*) { return "h264"; };
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    struct {
        const AVClass* c;
    } ctx{&cls};
    struct Msg {
        int64_t frame;
        int level;
        const char* text;
    };
    const Msg msgs[] = {
        {3, AV_LOG_ERROR, "too early\n"},  // within 4 of the start (0)
        {10, AV_LOG_ERROR, "error while decoding MB 3 4\n"},
        {12, AV_LOG_ERROR, "near the last\n"},
        {14, AV_LOG_WARNING, "still near\n"},
        {15, AV_LOG_WARNING, "concealing 5 errors\n"},
        {30, AV_LOG_INFO, "information is not kept\n"},
        {40, AV_LOG_VERBOSE, "nor verbose\n"},
    };
    for (const Msg& m : msgs) {
        g_message_log_frame = m.frame;
        av_log(&ctx, m.level, "%s", m.text);
    }
    av_log(nullptr, AV_LOG_ERROR, "no component prefix\n");
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(vt::readFile(path),
              "ErrorLogger\nFrame# 10\nERROR:  error while decoding MB 3 4\n"
              "Frame# 15\nWARNING:  concealing 5 errors\n");
}

TEST(DecoderMessageLog, SplitDemuxerWarningsBecomeOneErrorEntryCountedForTheFrame) {
    vt::TempDir dir("msgsplit");
    std::string path = (dir / "sub.ERROR.log").string();
    install_error_logger(path);
    static AVClass cls = [] {
        AVClass c{};
        c.class_name = "mpegts";
        c.item_name = [](void*) { return "mpegts"; };
        c.version = LIBAVUTIL_VERSION_INT;
        return c;
    }();
    cls.category = AV_CLASS_CATEGORY_DEMUXER;
    struct {
        const AVClass* c;
    } ctx{&cls};
    // The demuxer prints a damaged packet's warning and its line end in two calls.
    auto corrupt = [&](int64_t dts) {
        av_log(&ctx, AV_LOG_WARNING, "Packet corrupt (stream = 0, dts = %lld)", (long long)dts);
        av_log(&ctx, AV_LOG_WARNING, ".\n");
    };
    g_message_log_frame = 20;
    corrupt(100);  // while the input is opened: a warning
    message_log_reading_packets(true);
    take_frame_syntax_errors();
    g_message_log_frame = 21;
    corrupt(200);
    corrupt(300);  // the demuxer's messages are all kept, also close together
    EXPECT_EQ(take_frame_syntax_errors(), 2);
    EXPECT_EQ(take_frame_syntax_errors(), 0);
    message_log_reading_packets(false);
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(vt::readFile(path),
              "ErrorLogger\n"
              "Frame# 20\nWARNING:  Packet corrupt (stream = 0, dts = 100).\n"
              "Frame# 21\nERROR:  Packet corrupt (stream = 0, dts = 200).\n"
              "Frame# 21\nERROR:  Packet corrupt (stream = 0, dts = 300).\n");
}

TEST(WatchDog, LimitsOfZeroOrLessNeverTripAndComparisonsAreStrict) {
    InputState is;
    is.watch_dog_decoding_waiting_time_ms = 0;
    is.watch_dog_read_waiting_time_ms = 0;
    is.watch_dog_connect_waiting_time_ms = 0;
    for (int i = 0; i < 10; i++) EXPECT_FALSE(watch_dog_tick(&is, {0, -1}, 1000));
    EXPECT_EQ(is.watch_dog_connection_timeout_reached, 0);
    EXPECT_EQ(is.watch_dog_read_timeout_reached, 0);

    InputState live;
    live.watch_dog_decoding_waiting_time_ms = 0;
    live.watch_dog_connect_waiting_time_ms = 0;
    WatchdogLimits limits{3000, 5000};
    for (int t = 1000; t <= 5000; t += 1000) EXPECT_FALSE(watch_dog_tick(&live, limits, 1000)) << t;
    EXPECT_EQ(live.watch_dog_connection_timeout_reached, 1);  // 4,000 > 3,000
    EXPECT_TRUE(watch_dog_tick(&live, limits, 1000));         // decoding 6,000 > 5,000
    EXPECT_EQ(live.watch_dog_display_waiting_time_ms, -1);    // not counting
}

TEST(WatchDog, NetworkInputsWaitForDataWellWithinTheProbeWait) {
    struct Case {
        int project_ms, realtime, limit_ms;
    };
    for (const Case& c :
         {Case{300000, 1, kNetworkConnectionLimitMs}, Case{-1, 1, kNetworkConnectionLimitMs},
          Case{3000, 1, 3000}, Case{300000, 2, 300000}, Case{0, 0, 0}})
        EXPECT_EQ(connection_limit_ms(c.project_ms, c.realtime), c.limit_ms)
            << c.project_ms << " " << c.realtime;
    EXPECT_LT(kNetworkConnectionLimitMs, 300000 / 4);
}

TEST(WorkerTexts, NamesTimeCodesAndTables) {
    const std::pair<const char*, const char*> names[] = {
        {"/media/clip.mp4", "/media/clip.mp4"},
        {"http://user:pass@host:80/a.mp4?token=x", "http://******@host:80/a.mp4?******"},
        {"rtmp://host/live/key", "rtmp://host/live/key"},
        {"https://host/a?b=c@d", "https://host/a?******"},
    };
    for (auto& [in, out] : names) EXPECT_EQ(LoggableInputName(in), out);

    int tc[4];
    ASSERT_TRUE(parse_timecode("10:00:00:12", tc));
    EXPECT_EQ(tc[0] * 10000 + tc[3], 100012);
    EXPECT_TRUE(parse_timecode("01:02:03;04", tc));
    EXPECT_FALSE(parse_timecode("garbage", tc));

    EXPECT_EQ(message_after_prefix("[h264 @ 0x1] text\n"), " text\n");
    EXPECT_EQ(message_after_prefix("plain\n"), "");

    build_yuv_to_rgb_tables(&m_vontrix_decoder);
    const int16_t* t = m_vontrix_decoder.yuv_to_rgb_tables;
    for (int k = 0; k < 6; k++) EXPECT_EQ(t[k * 65536 + 128 * 256 + 128], 0);
    EXPECT_EQ(t[0 * 256 + 255], 177);  // R, BT.601, U = 0, V = 255
}
