// A chunked project gives a client what one worker gives: every result column (the sequence
// score and the dead-pixel count recomputed across the seams), the dead-pixel list, the event
// images of its threshold rules and, for an image sequence, one time line and one position
// line. Pausing it pauses every chunk; losing its audio sub-project is an error, never silence.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "ChunkedRun.h"
#include "vontrix/decode_frame.h"

namespace {

using wt::ChunkedRequest;
using wt::ChunkedRun;

// Levels, black, freeze, quality with its sequence score, and dead pixels.
const std::vector<int> kChecks{7, 8, 19, 20, 21, 25, 26, 29, 30, 31, 32};

// 60 s of moving pictures with a white pixel stuck at (40,40) and a black run at frames
// 740-760 (where 2 and 4 chunks meet), x264 with its default GOP; kept lossless so that the
// stuck pixel stays one pixel.
std::string stuckPixelClip() {
    return vt::makeMedia("stuck.ts",
                         "-f lavfi -i testsrc2=s=160x120:r=25:d=60 -f lavfi -i sine=d=60 -vf "
                         "\"drawbox=c=black:t=fill:enable='between(n,740,760)',"
                         "drawbox=x=40:y=40:w=1:h=1:c=white:t=fill,format=yuv420p\" "
                         "-c:v libx264 -preset ultrafast -qp 0 -c:a mp2")
        .string();
}

// A BLACK rule that stores the frame, its thumbnail and its waveform when an event starts.
void blackRule(const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection& sel) {
    sel.max_event_frames = 10;
    sel.runtime_thumb_interval = 0;
    VontrixThresholdSetting rule{};
    rule.store_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB | VONTRIX_STORE_WAVE;
    rule.thumb_width = 160;
    rule.thumb_height = 120;
    std::strncpy(rule.rule, "ALARM:VONTRIX_VIDEO_PARAMETER_BLACK;>,50", sizeof rule.rule - 1);
    ASSERT_EQ(Vontrix_SetThresholdsNEW(key.c_str(), &rule), 0);
}

void expectSameProject(const ChunkedRun& whole, const ChunkedRun& chunked,
                       const std::string& what) {
    ASSERT_EQ(chunked.records.size(), whole.records.size()) << what;
    for (size_t n = 0; n < whole.records.size(); ++n) {
        for (int c = 0; c < 48; ++c)
            ASSERT_EQ(chunked.records[n].columns[c], whole.records[n].columns[c])
                << what << ": frame " << n << " column " << c;
    }
    EXPECT_EQ(chunked.dead_pixel_log, whole.dead_pixel_log) << what;
    EXPECT_EQ(chunked.message_log, whole.message_log) << what;
    std::vector<std::string> a, b;
    for (const auto& [name, bytes] : whole.images) a.push_back(name);
    for (const auto& [name, bytes] : chunked.images) b.push_back(name);
    EXPECT_EQ(b, a) << what << ": event images";
    for (const auto& [name, bytes] : whole.images) {
        const auto other = chunked.images.find(name);
        EXPECT_TRUE(other == chunked.images.end() || other->second == bytes)
            << what << ": " << name;
    }
}

// Sizes of the result files in the project's folder: the chunks', the audio sub-project's and
// the main project's records, lists and message logs.
std::map<std::string, uintmax_t> fileSizes(const std::string& folder) {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& item : vt::fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        for (const char* kind : {"_video", "_audio", "_dead_pixel", ".ERROR"})
            if (name.find(kind) != std::string::npos) sizes[name] = vt::fs::file_size(item.path());
    }
    return sizes;
}

// Key of the project's audio sub-project, from the table of projects.
std::string audioSubProject(const std::string& input) {
    auto all = std::make_unique<VontrixProjectsStatus>();
    Vontrix_GetProjectsStatus(all.get());
    for (int i = 0; i < all->active_projects; ++i) {
        const VontrixProjectsStatusEntry& e = all->entries[i];
        if (e.settings.analysis_mode != ANALYSE_AUDIO) continue;
        std::string in;
        for (const char16_t* w = e.input; *w; ++w) in += char(*w);
        if (in == input) return std::string(e.guid, strnlen(e.guid, 40));
    }
    return {};
}

}  // namespace

TEST(ChunkParity, ChunkedProjectsOfAStuckPixelAndABlackRunEqualOneWorker) {
    wt::initLibrary();
    const std::string ts = stuckPixelClip();
    const std::string mp4 = vt::makeMedia("stuck.mp4", "-i " + ts + " -c copy").string();
    ChunkedRequest request;
    request.checks = kChecks;
    request.prepare = blackRule;

    const ChunkedRun whole = wt::analyseChunked(ts, 0, "whole", request);
    ASSERT_EQ(whole.records.size(), 1500u);
    ASSERT_NE(whole.dead_pixel_log.find("(40,40);"), std::string::npos) << "the pixel is found";
    ASSERT_GT(whole.records[1400].columns[VONTRIX_COL_DEAD_PIXEL], 1) << "and repeats";
    ASSERT_FALSE(whole.images.empty()) << "the black run stores its images";
    // MP4 cannot seek by bytes: its chunks start from their frame offsets instead, at the key
    // frame before them.
    const ChunkedRun wholeMp4 = wt::analyseChunked(mp4, 0, "mp4whole", request);
    ASSERT_EQ(wholeMp4.records.size(), 1500u);

    const struct {
        const std::string& media;
        const ChunkedRun& whole;
        int chunks;
        int first_look_ms;
    } cases[] = {
        {ts, whole, 1, 0},
        {ts, whole, 3, 0},
        {ts, whole, 5, 0},
        {mp4, wholeMp4, 2, 0},
        {mp4, wholeMp4, 4, 0},
        // A coordinator that first looks when chunk 0 has read the whole input (as on a loaded
        // machine) while its successor is still short of where they meet.
        {mp4, wholeMp4, 4, 3000},
    };
    for (const auto& c : cases) {
        const std::string what = c.media.substr(c.media.size() - 3) + ", " +
                                 std::to_string(c.chunks) + " chunks, first look after " +
                                 std::to_string(c.first_look_ms) + " ms";
        request.first_look_ms = c.first_look_ms;
        const ChunkedRun chunked =
            wt::analyseChunked(c.media, c.chunks, "chunks" + std::to_string(c.chunks), request);
        EXPECT_EQ(chunked.status.error, 0) << what;
        expectSameProject(c.whole, chunked, what);
    }
}

TEST(ChunkParity, APausedChunkedProjectPausesEveryChunkAndEndsWhole) {
    wt::initLibrary();
    const std::string ts = stuckPixelClip();
    ChunkedRequest request;
    request.checks = kChecks;
    request.mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
    const ChunkedRun whole = wt::analyseChunked(ts, 0, "pausewhole", request);

    bool checked = false;
    request.while_running = [&](const std::string& key, const std::string& folder) {
        // Paused once every chunk has written records (the audio sub-project runs as well).
        ASSERT_TRUE(vt::waitUntil(
            [&] {
                int written = 0;
                for (const auto& [name, size] : fileSizes(folder))
                    written += name.find("_video_sub_") != std::string::npos &&
                               name.ends_with(".bin") && size > 0;
                return written == 3;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(20)));
        int32_t pause = STATUS_PAUSE;
        ASSERT_EQ(Vontrix_ProjectPause(key.c_str(), &pause), 0);
        // Frames in flight when the pause came are still written.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto before = fileSizes(folder);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(fileSizes(folder), before) << "result files grew while paused";
        int32_t resume = STATUS_RUNNING;
        ASSERT_EQ(Vontrix_ProjectPause(key.c_str(), &resume), 0);
        checked = true;
    };
    const ChunkedRun chunked = wt::analyseChunked(ts, 3, "paused", request);
    ASSERT_TRUE(checked);
    EXPECT_EQ(chunked.status.error, 0);
    expectSameProject(whole, chunked, "paused for 3 s");
}

TEST(ChunkParity, AKilledAudioSubProjectEndsTheProjectWithAnError) {
    wt::initLibrary();
    const std::string ts = stuckPixelClip();
    ChunkedRequest request;
    request.checks = {7, 19};
    request.mode = ANALYSE_VIDEO | ANALYSE_AUDIO;
    bool killed = false;
    request.while_running = [&](const std::string&, const std::string&) {
        killed = vt::waitUntil(
            [&] {
                const pid_t pid = vt::workerPid(audioSubProject(ts));
                return pid > 0 && kill(pid, SIGKILL) == 0;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(20));
    };
    const ChunkedRun run = wt::analyseChunked(ts, 2, "noaudio", request);
    ASSERT_TRUE(killed) << "the audio sub-project's worker was never seen";
    EXPECT_EQ(run.status.is_finished, 1);
    EXPECT_NE(run.status.error, 0) << "a lost audio analysis is reported";
    EXPECT_EQ(run.records.size(), 1500u) << "the video results are whole";
}

namespace {}  // namespace

TEST(ChunkParity, AChunkedImageSequenceKeepsOneTimeLineAndServesLateFrames) {
    wt::initLibrary();
    // 600 DPX frames of a moving pattern, small enough to stay quick.
    const vt::fs::path folder = vt::workDir() / "dpx600";
    if (!vt::fs::exists(folder / "f_0600.dpx")) {
        vt::fs::create_directories(folder);
        const auto made = vt::run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=25:d=24 "
            "-pix_fmt rgb24 " +
            vt::shellQuote((folder / "f_%04d.dpx").string()) + " 2>&1");
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    const std::string input = (folder / "f_.dpx").string();
    ChunkedRequest request;
    request.checks = {7, 19, 20, 21, 25, 26, 29, 30, 31};
    const ChunkedRun whole = wt::analyseChunked(input, 0, "dpxwhole", request);
    ASSERT_EQ(whole.records.size(), 600u);
    for (int chunks : {1, 3, 5}) {
        const std::string what = "DPX, " + std::to_string(chunks) + " chunks";
        request.after_end = [&](const std::string& key) {
            // Late frames, served from the project's own index, are the folder's frames.
            for (int64_t n : {599, 450, 130}) {
                auto ask = std::make_unique<VontrixDecodeFrameRequest>();
                ask->frame_number = n;
                ask->store_frame_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_PNG;
                ask->timeout_ms = 60000;
                ASSERT_EQ(Vontrix_DecodeFrame(key.c_str(), ask.get()), 0) << what << " " << n;
                std::string image;
                for (const char16_t* w = ask->frame_file_name; *w; ++w) image += char(*w);
                char source[32];
                snprintf(source, sizeof source, "f_%04d.dpx", int(n) + 1);
                const std::string ours = vt::imageRgb(image),
                                  right = vt::imageRgb((folder / source).string());
                ASSERT_GE(ours.size(), right.size()) << what << " " << n;
                // The stored frame may be padded on the right: compare the frame's own columns.
                const size_t row = right.size() / 120, stride = ours.size() / 120;
                std::string cropped;
                for (size_t y = 0; y < 120; ++y) cropped += ours.substr(y * stride, row);
                EXPECT_GT(vt::psnr(cropped, right), 30) << what << ": frame " << n;
            }
        };
        const ChunkedRun chunked =
            wt::analyseChunked(input, chunks, "dpx" + std::to_string(chunks), request);
        EXPECT_EQ(chunked.status.error, 0) << what;
        expectSameProject(whole, chunked, what);
    }
}
