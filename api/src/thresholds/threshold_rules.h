// Threshold rules without the project table: parsing a rule text into an entry, its display
// text, and the evaluation of a rule block for one frame.
#pragma once

#include <cstdint>

#include "vontrix/thresholds.h"

namespace vontrix::thresholds {

// Adds the rule of setting to block (steps of Vontrix_SetThresholdsNEW after the project
// lookup). The entry is written whole before entry_count publishes it. Result 0, 35, 54.
int32_t addRule(VontrixThresholdBlock& block, VontrixThresholdSetting& setting);

// Clears every rule, the entry count and the running condition number.
void clearRules(VontrixThresholdBlock& block);

// Values of one frame for the evaluation; a null pointer means "not at hand".
struct FrameValues {
    const int64_t* video = nullptr;  // 48 values by video check id
    const uint8_t* audio = nullptr;  // unpacked audio result (AudioFrameResult layout)
    bool from_files = false;         // values were read from result files (frame_select)
    bool video_found = false;        // with from_files: the video record was read
    bool audio_found = false;        // with from_files: the audio record was read
};

struct Evaluation {
    int32_t* level_hits = nullptr;  // [3]
    int32_t* rule_flags = nullptr;  // one per stored rule
    VontrixThumbRequest* store_request = nullptr;
    bool any_examined = false;  // out: a condition of some rule was examined
};

// Evaluates the rules of block selected by selector and level_filter on one frame.
// check_options is the project's 54,640-byte analysis_options (check words by id).
// Result 1 when the store request asks for an image, else 0.
int32_t evaluate(const VontrixThresholdBlock& block, const uint8_t* check_options,
                 uint32_t selector, int32_t level_filter, const FrameValues& values,
                 Evaluation& out);

// Smallest first duration value above 0 of the entries whose first condition is on
// check id 32 (Dead_Pixel); 1000 when there is none.
int32_t deadPixelDuration(const VontrixThresholdBlock& block);

}  // namespace vontrix::thresholds
