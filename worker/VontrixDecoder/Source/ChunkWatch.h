// The coordinator's wait between two of its cycles. It ends as soon as a chunk moves (new
// records, progress, its end, its loss), so that a chunked project follows its chunks closely
// instead of a fixed polling period; only when nothing moves does it last its longest time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What the coordinator sees of one sub-project without reading its records.
struct ChunkSignal {
    int64_t record_bytes = -1;  // size of its video record file; -1 while there is none
    int32_t status = -1;        // the library's answer to the status query
    int32_t progress = 0;
    int32_t is_finished = 0;
    int32_t is_running = 0;
    bool operator==(const ChunkSignal&) const = default;
};

struct WatchedChunk {
    std::string key;        // the sub-project's key
    std::string video_bin;  // its own video record file; empty when it writes none
};

std::vector<ChunkSignal> ReadChunkSignals(const std::vector<WatchedChunk>& chunks);

// Samples the chunks' signals every `step` until one differs from `marked` (true) or
// `longest` has passed (false).
bool WaitForChunkChange(const std::vector<WatchedChunk>& chunks,
                        const std::vector<ChunkSignal>& marked, std::chrono::milliseconds longest,
                        std::chrono::milliseconds step = std::chrono::milliseconds(50));
