// Loudness programs as the project's audio analysis block holds them: one program list per
// analysis audio stream, each program three channel lists (front, surround, excluded).
#pragma once

#include <cstddef>
#include <cstdint>

#include "LoudnessMeter.h"
#include "vontrix/records.h"

namespace vontrix::audio {

constexpr int kMaxLoudnessPrograms = 16;

struct LoudnessProgramChannels {
    char front[kProgramTextChars];  // comma-separated channel numbers 1 to 16
    char surround[kProgramTextChars];
    char excluded[kProgramTextChars];  // the service leaves this empty
};
static_assert(sizeof(LoudnessProgramChannels) == 135);

struct LoudnessProgramList {
    int32_t count;  // programs in use (values outside 0..16 are clamped)
    LoudnessProgramChannels programs[kMaxLoudnessPrograms];
};
static_assert(sizeof(LoudnessProgramList) == 2164);
static_assert(offsetof(LoudnessProgramList, programs) == 4);

// The audio analysis block of the analysis settings: list c belongs to analysis audio stream c;
// the merged way uses list 0.
struct AudioAnalysisBlock {
    LoudnessProgramList lists[VONTRIX_MAX_AUDIO_SUB_STREAMS];
};
static_assert(sizeof(AudioAnalysisBlock) == VONTRIX_AUDIO_BLOCK_SIZE);

inline LoudnessProgramText program_text(const LoudnessProgramChannels& p) {
    return {p.front, p.surround, p.excluded};
}

inline int program_count(const LoudnessProgramList& list) {
    return list.count < 0                      ? 0
           : list.count > kMaxLoudnessPrograms ? kMaxLoudnessPrograms
                                               : list.count;
}

}  // namespace vontrix::audio
