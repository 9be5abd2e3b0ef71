// Checks over the window of the last four finished frames: the sequence quality score
// (MOS_Seq), the scene cut inside a frame and the DV level spike. Position 0 is the newest
// frame of the window, position 3 the oldest.
#pragma once

#include <cstdint>

#include <vontrix/records.h>

// State of the sequence-score smoothing.
struct MosSeqState {
    int32_t last = 50;      // L: score of the previous step
    int32_t current = 50;   // q: quality score of the frame
    int32_t sequence = 50;  // S: the smoothed sequence score
    int32_t copy = 50;      // Q
};

// One smoothing step with weight e: S moves by 2 (or e) towards q, within 1..100.
MosSeqState vqa_calc_mos_seq(const MosSeqState& state, int32_t weight);

// Column 18 of position 1 from the interlacing measures (column 15) of positions 0..2.
void vqa_check_scene_cut(VqaFrameResult* window);

struct DvLevelJump {
    int flag = 0;      // 0, 1 or 2
    int64_t fall = 0;  // c: drop from position 2 to 1
    int64_t next = 0;  // b: drop from position 1 to 0
};

// One measure (column 19, 20, 21 or 37) of the DV sequence rule.
DvLevelJump vqa_dv_level_jump(const VqaFrameResult* window, int measure);

// Raises column 12 of positions 1 and 2 when several levels spike; caps column 12 of
// positions 0..count-1 at 100.
void vqa_check_dv_sequence(VqaFrameResult* window, int count);
