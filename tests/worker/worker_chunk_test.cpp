// Chunked analysis: several workers on stretches of one file, merged by the main project's
// coordinator, must give the results of one worker over the whole file; a chunk that dies is
// reported, never hidden.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "VontrixAPI.h"
#include "ChunkedRun.h"

namespace {

const int kChecks[] = {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30};

// Columns a chunked run recomputes at its seams: the smoothed sequence score and the
// dead-pixel repeat count (neither is selected here, so both stay 0 in these runs).
bool recomputedColumn(int c) { return c == 31 || c == VONTRIX_COL_DEAD_PIXEL; }

using wt::ChunkedRun;
using WhileRunning = std::function<void(const std::string& folder)>;
using PrepareSettings = std::function<void(VontrixAnalysisSettings&)>;

ChunkedRun analyse(const std::string& media, int chunks, const std::string& key,
                   const WhileRunning& whileRunning = {},
                   const std::vector<int>& checks = {std::begin(kChecks), std::end(kChecks)},
                   const PrepareSettings& prepare = {}, int firstLookMs = 0) {
    wt::ChunkedRequest request;
    request.checks = checks;
    request.first_look_ms = firstLookMs;
    if (prepare)
        request.prepare = [&](const std::string&, VontrixAnalysisSettings& s,
                              VontrixCheckSelection&) { prepare(s); };
    if (whileRunning)
        request.while_running = [&](const std::string&, const std::string& folder) {
            whileRunning(folder);
        };
    return wt::analyseChunked(media, chunks, key, request);
}

void expectContiguous(const ChunkedRun& run, const std::string& what) {
    for (size_t n = 0; n < run.records.size(); ++n)
        ASSERT_EQ(run.records[n].columns[0], int64_t(n)) << what << ": frame numbers";
}

void expectSameResults(const ChunkedRun& whole, const ChunkedRun& chunked,
                       const std::string& what) {
    ASSERT_EQ(chunked.records.size(), whole.records.size()) << what;
    expectContiguous(chunked, what);
    for (size_t n = 0; n < whole.records.size(); ++n)
        for (int c = 0; c < 48; ++c) {
            if (recomputedColumn(c)) continue;
            ASSERT_EQ(chunked.records[n].columns[c], whole.records[n].columns[c])
                << what << ": frame " << n << " column " << c;
        }
}

// 60 s of moving pictures at 25 fps with a black run and a frozen run placed where the
// chunks of a three- and a five-chunk run meet (frames 480-520 and 980-1020).
std::string seamClip() {
    return vt::makeMedia("seams.ts",
                         "-filter_complex \"testsrc2=s=320x240:r=25:d=60,"
                         "drawbox=c=black:t=fill:enable='between(n,480,520)',split[a][b];"
                         "[a][b]freezeframes=first=980:last=1020:replace=979,format=yuv420p[v]\" "
                         "-map \"[v]\" -c:v libx264 -preset ultrafast -g 50 -bf 2")
        .string();
}

}  // namespace

TEST(WorkerChunks, ChunkedRunsGiveTheResultsOfOneWorker) {
    wt::initLibrary();
    const std::string media = seamClip();
    const ChunkedRun whole = analyse(media, 0, "whole");
    ASSERT_EQ(whole.records.size(), 1500u);
    expectContiguous(whole, "unchunked");
    EXPECT_EQ(whole.records[500].columns[7] > 0, true) << "the black run is analysed";
    EXPECT_GE(whole.records[1000].columns[8], 90) << "the frozen run is analysed";
    const struct {
        int chunks, firstLookMs;
    } cases[] = {
        {1, 0},
        {3, 0},
        {5, 0},
        // A coordinator that looks first when every chunk has run through to the end of the
        // input (as on a loaded machine): each chunk's capture lies at the end, after the
        // reference frames of the chunk that follows it.
        {3, 4000},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.chunks) + " chunks, first look after " +
                                 std::to_string(c.firstLookMs) + " ms";
        const ChunkedRun chunked =
            analyse(media, c.chunks, "chunks" + std::to_string(c.chunks), {},
                    {std::begin(kChecks), std::end(kChecks)}, {}, c.firstLookMs);
        EXPECT_EQ(chunked.status.error, 0) << what;
        EXPECT_LT(chunked.progress_before_end, 100) << what << ": 100 only with the end";
        expectSameResults(whole, chunked, what);
    }
    // MP4 cannot seek by bytes: its chunks start from their frame offsets instead.
    const std::string mp4 = vt::makeMedia("seams.mp4", "-i " + media + " -c copy").string();
    expectSameResults(analyse(mp4, 0, "mp4whole"), analyse(mp4, 3, "mp4chunks"), "MP4, 3 chunks");
    // Every chunk's slot is free again.
    auto all = std::make_unique<VontrixProjectsStatus>();
    Vontrix_GetProjectsStatus(all.get());
    for (int i = 0; i < all->active_projects; ++i)
        ADD_FAILURE() << "slot left in use: "
                      << std::string(all->entries[i].guid, strnlen(all->entries[i].guid, 40));
}

TEST(WorkerChunks, AStillPictureThatNeverSyncsStillGivesEveryFrame) {
    wt::initLibrary();
    // Every frame alike: no capture passes the freeze test, so no chunk can take over from
    // its predecessor, which runs on to the end of the input. Without the freeze check the
    // repeated results themselves keep the capture from syncing on the wrong frames.
    const std::string media =
        vt::makeMedia("still.ts",
                      "-f lavfi -i color=c=gray:s=320x240:r=25:d=30 -vf format=yuv420p "
                      "-c:v libx264 -preset ultrafast -g 50")
            .string();
    for (const std::vector<int>& checks :
         {std::vector<int>(std::begin(kChecks), std::end(kChecks)), std::vector<int>{19, 20}}) {
        const ChunkedRun whole = analyse(media, 0, "stillwhole", {}, checks);
        const ChunkedRun chunked = analyse(media, 3, "stillchunks", {}, checks);
        ASSERT_EQ(whole.records.size(), 750u);
        EXPECT_EQ(chunked.status.error, 0);
        expectSameResults(whole, chunked,
                          "still picture, " + std::to_string(checks.size()) + " checks");
    }
}

TEST(WorkerChunks, TheChunksCiePicturesCombineIntoTheProjectsPicture) {
    wt::initLibrary();
    // 10-bit PQ with moving colours: each chunk keeps its own CIE picture, and the project's
    // is the brightest of them at every point.
    const std::string media =
        vt::makeMedia("pq.ts",
                      "-f lavfi -i testsrc2=s=320x180:r=25:d=30 -vf format=yuv420p10le "
                      "-color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc "
                      "-c:v libx264 -preset ultrafast -g 50")
            .string();
    const PrepareSettings pq = [](VontrixAnalysisSettings& s) {
        s.qc_paramter_settings[QC_SETTING_COLOR_PRIMARIES] = 9;
        s.qc_paramter_settings[QC_SETTING_TRANSFER_CHARACTERISTICS] = 16;
    };
    const ChunkedRun run = analyse(media, 3, "cie", {}, {45, 46}, pq);
    EXPECT_EQ(run.status.error, 0);

    // The project's HDR record merges the chunks': the brightest frame and pixel, where and
    // when, as one worker finds them over the whole file.
    const ChunkedRun whole = analyse(media, 0, "ciewhole", {}, {45, 46}, pq);
    const VontrixHdrStreamResults &a = run.hdr, &b = whole.hdr;
    EXPECT_EQ(std::make_tuple(a.colourspace, a.colourtransfer, a.bit_depth),
              std::make_tuple(2, 2, 10));
    EXPECT_EQ(std::make_tuple(a.colourspace, a.colourtransfer, a.bit_depth),
              std::make_tuple(b.colourspace, b.colourtransfer, b.bit_depth));
    for (auto group :
         {&VontrixHdrStreamResults::max_fall_rgb, &VontrixHdrStreamResults::max_fall_y,
          &VontrixHdrStreamResults::max_cll_rgb, &VontrixHdrStreamResults::max_cll_y}) {
        const VontrixHdrLightGroup &g = a.*group, &w = b.*group;
        EXPECT_EQ(std::make_tuple(g.code_value, g.nits, g.pq, g.frame, g.x, g.y),
                  std::make_tuple(w.code_value, w.nits, w.pq, w.frame, w.x, w.y));
    }
    EXPECT_GT(b.max_cll_y.nits, 0.0f);
    // The chunks also count the pictures where they overlap: the averages agree closely.
    EXPECT_GE(a.avg_cll_y.frame_count, b.avg_cll_y.frame_count);
    EXPECT_NEAR(a.avg_cll_y.nits, b.avg_cll_y.nits, b.avg_cll_y.nits * 0.01);
    EXPECT_NEAR(a.avg_cll_rgb.nits, b.avg_cll_rgb.nits, b.avg_cll_rgb.nits * 0.01);
    EXPECT_NEAR(a.cie_percent_709 + a.cie_percent_p3 + a.cie_percent_2020, 100, 1);
    ASSERT_EQ(run.cie.count("_Cie.png"), 1u);
    const std::string& combined = run.cie.at("_Cie.png");
    ASSERT_EQ(combined.size(), 800u * 900u);
    int chunks = 0;
    for (const auto& [name, grey] : run.cie) {
        if (name == "_Cie.png") continue;
        ++chunks;
        ASSERT_EQ(grey.size(), combined.size()) << name;
        for (size_t k = 0; k < grey.size(); ++k)
            ASSERT_GE(uint8_t(combined[k]), uint8_t(grey[k])) << name << " at " << k;
    }
    EXPECT_GE(chunks, 2) << "chunks keep pictures of their own";
    EXPECT_NE(combined.find_first_not_of('\0'), std::string::npos) << "the picture shows colours";
}

namespace {

// The worker of the chunk with the given index, found by its log's chunk line.
pid_t chunkWorker(const std::string& folder, int index) {
    std::string key;
    for (const auto& item : vt::fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.size() < 8 || name.substr(name.size() - 8) != "_log.txt") continue;
        const std::string text = vt::readFile(item.path());
        if (text.find("Current Chunk Index: " + std::to_string(index)) != std::string::npos)
            key = name.substr(0, name.size() - 8);
    }
    if (key.empty()) return -1;
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        // A process that ends meanwhile reads as empty.
        const std::string args = vt::readFile("/proc/" + std::string(e->d_name) + "/cmdline");
        if (args.find("VontrixConsole") != std::string::npos && args.find(key) != std::string::npos)
            found = pid;
    }
    closedir(proc);
    return found;
}

}  // namespace

TEST(WorkerChunks, AKilledChunkEndsTheProjectWithAnError) {
    wt::initLibrary();
    const std::string media =
        vt::makeMedia("kill.ts",
                      "-f lavfi -i testsrc2=s=1280x720:r=25:d=40 -vf format=yuv420p "
                      "-c:v libx264 -preset ultrafast -g 50")
            .string();
    // Chunk 1 dies as soon as the coordinator has captured its reference frames (chunk 0 is
    // then stopped where those pictures are), long before it reaches chunk 2's pictures.
    bool killed = false;
    const ChunkedRun run = analyse(media, 3, "killed", [&](const std::string& folder) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!killed && std::chrono::steady_clock::now() < end) {
            std::ifstream log(folder + "killed_log.txt");
            const std::string text((std::istreambuf_iterator<char>(log)), {});
            const pid_t pid = chunkWorker(folder, 1);
            if (pid > 0 && text.find("OVERLAPPING FRAMES FOR chunk[1]") != std::string::npos)
                killed = kill(pid, SIGKILL) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    ASSERT_TRUE(killed) << "chunk 1's worker was never seen";
    EXPECT_EQ(run.status.error, VONTRIX_RESULT_ERROR_PREMATURE_END_OF_ANALYSIS);
    EXPECT_EQ(run.status.is_finished, 1);
    // The frames of the chunks that finished are all there, numbered without a gap.
    ASSERT_GT(run.records.size(), 250u);
    expectContiguous(run, "killed chunk");
}
