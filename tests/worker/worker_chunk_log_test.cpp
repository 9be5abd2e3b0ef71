// The decoder-message logs of the chunks join into one log of the main project: each chunk's
// entries renumbered into the main numbering and kept only for the main frames that chunk
// delivered, so three or more chunks give no repeated and no seam-only lines.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "ChunkCoordinator.h"
#include "test_support.h"

namespace {

void write(const vt::fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(ChunkMessageLogs, EachChunkKeepsTheMainFramesItDelivered) {
    vt::TempDir dir("chunklog");
    auto r = std::make_unique<ChunkResults>();
    r->chunk_count = 3;
    const struct {
        int64_t frame_offset, main_start;
        const char* log;
    } chunks[] = {
        // Chunk 0 delivers main 0-149: its entry at 180 belongs to chunk 1's stretch.
        {0, 0, "Input #0 head\nFrame# 5\nERROR: a\nFrame# 100\nWARNING: b\nFrame# 180\nERROR: c\n"},
        // Chunk 1 (own n = main n + 120) delivers 150-299; own 10 was chunk 0's frame 130.
        {120, 150,
         "Input #0 head\nFrame# 10\nERROR: seam\nFrame# 40\nERROR: d\nFrame# 200\nERROR: e\n"},
        // Chunk 2 (main n = own n + 280) delivers from 300 on.
        {280, 300,
         "Input #0 head\nFrame# 10\nERROR: seam\nFrame# 30\nERROR: f\nFrame# 500\nERROR: g\n"},
    };
    for (int i = 0; i < 3; ++i) {
        r->chunks[i].video_chunk.frame_offset = chunks[i].frame_offset;
        r->chunks[i].video_chunk.main_start = chunks[i].main_start;
        write(dir / ("x.ERROR_sub_" + std::to_string(i) + ".log"), chunks[i].log);
    }
    write(dir / "x.ERROR.log", "stale\n");
    combineErrorLogs((dir / "x.ERROR.log").string(), (dir / "x.ERROR_sub_").string(), *r);
    EXPECT_EQ(vt::readFile(dir / "x.ERROR.log"),
              "Input #0 head\nFrame# 5\nERROR: a\nFrame# 100\nWARNING: b\n"
              "Frame# 160\nERROR: d\nFrame# 310\nERROR: f\nFrame# 780\nERROR: g\n");

    // A missing chunk log ends the join there; a chunk that never reached the main files
    // contributes nothing.
    vt::fs::remove(dir / "x.ERROR_sub_1.log");
    combineErrorLogs((dir / "x.ERROR.log").string(), (dir / "x.ERROR_sub_").string(), *r);
    EXPECT_EQ(vt::readFile(dir / "x.ERROR.log"),
              "Input #0 head\nFrame# 5\nERROR: a\nFrame# 100\nWARNING: b\n");
}
