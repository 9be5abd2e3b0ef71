// The chunk coordinator waits for its chunks to move, not for a fixed period: a wait ends once
// a chunk's records or state change, and lasts its whole length only when nothing moves.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "ChunkWatch.h"
#include "WorkerProject.h"

using namespace std::chrono_literals;

TEST(ChunkWatch, AWaitEndsWhenAChunkMovesAndLastsWhileNothingMoves) {
    vt::TempDir dir("watch");
    const std::string media = vt::makeMedia(
        "watch.ts", "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -c:v libx264 -preset ultrafast");
    const wt::Project p = wt::createProject(media, dir, "watched");
    ASSERT_EQ(p.create_result, 0);
    const std::string records = dir.dir() + "watched_video_sub_0.bin";
    std::ofstream(records).flush();
    // A chunk that is no project (any more) stays as it is and moves nothing.
    const std::vector<WatchedChunk> chunks{{"terminated-chunk", ""}, {p.key, records}};

    auto status = std::make_unique<VontrixProjectInfo>();
    ASSERT_EQ(Vontrix_GetStatus(p.key.c_str(), status.get()), 0);
    const int32_t finished = status->is_finished;
    const struct {
        const char* what;
        std::function<void()> move;
    } moves[] = {
        {"new records", [&] { std::ofstream(records, std::ios::app) << std::string(384, '\0'); }},
        {"its end", [&] { Vontrix_SetIsFinished(p.key.c_str(), finished ? 0 : 1); }},
        {"its loss", [&] { Vontrix_Project_Terminate(p.key.c_str()); }},
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForChunkChange(chunks, ReadChunkSignals(chunks), 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "nothing moved";

    for (const auto& m : moves) {
        const std::vector<ChunkSignal> marked = ReadChunkSignals(chunks);
        std::thread mover([&] {
            std::this_thread::sleep_for(200ms);
            m.move();
        });
        // Far longer than any loaded machine needs to see the move.
        const bool moved = WaitForChunkChange(chunks, marked, 60s);
        mover.join();
        EXPECT_TRUE(moved) << m.what;
    }
}
