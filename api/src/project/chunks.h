// Chunked projects: one sub-project and worker per video chunk, one audio sub-project for the
// whole input, and the main project's own worker as their coordinator.
#pragma once

#include <cstdint>

#include "vontrix/settings.h"

namespace vontrix::project {

// The chunk key list holds the video chunks and, when audio is analysed, the audio sub-project.
inline int32_t maxChunks(const VontrixDecodingOptions& d) {
    return d.analyse_audio ? VONTRIX_MAX_CHUNK_GUIDS - 1 : VONTRIX_MAX_CHUNK_GUIDS;
}

// Byte position where video chunk index of count starts.
int64_t chunkByteOffset(int64_t fileSize, int32_t count, int32_t index);
// Estimated first frame of video chunk index > 0: even, from the input's duration and rate.
int32_t chunkFrameOffset(int32_t durationSeconds, int32_t rateNum, int32_t rateDen, int32_t count,
                         int32_t index);

// Creates and starts the sub-projects of the main project key, then its coordinator.
// Results 0, 14, or the failing creation's or start's code (then nothing of it keeps running).
int32_t startChunkedAnalysis(const char* key);

}  // namespace vontrix::project
