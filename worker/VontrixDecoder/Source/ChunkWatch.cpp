/*
 * Takes value snapshots of the chunks, each pairing a record file's size with the library's
 * status, and waits by comparing whole snapshots. No state is kept between calls: a mark taken
 * before other work lets changes made meanwhile end the wait at its first sample.
 */
#include "ChunkWatch.h"

#include <sys/stat.h>

#include <memory>
#include <thread>

#include "VontrixAPI.h"

std::vector<ChunkSignal> ReadChunkSignals(const std::vector<WatchedChunk>& chunks) {
    std::vector<ChunkSignal> signals(chunks.size());
    auto status = std::make_unique<VontrixProjectInfo>();
    for (size_t i = 0; i < chunks.size(); ++i) {
        ChunkSignal& s = signals[i];
        struct stat st {};
        if (!chunks[i].video_bin.empty() && ::stat(chunks[i].video_bin.c_str(), &st) == 0)
            s.record_bytes = int64_t(st.st_size);
        s.status = Vontrix_GetStatus(chunks[i].key.c_str(), status.get());
        // A failed query keeps the defaults, so one status buffer can serve every chunk without
        // stale values leaking.
        if (s.status != 0) continue;
        s.progress = status->progress;
        s.is_finished = status->is_finished;
        s.is_running = status->is_running;
    }
    return signals;
}

bool WaitForChunkChange(const std::vector<WatchedChunk>& chunks,
                        const std::vector<ChunkSignal>& marked, std::chrono::milliseconds longest,
                        std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + longest;
    for (;;) {
        if (ReadChunkSignals(chunks) != marked) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // With step 50 and longest 120, samples fall near 0, 50, 100 and 120 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, end - now));
    }
}
