/*
 * Works on a window of frame results in which index 0 is the newest. The scene cut and DV rules
 * compare a frame with its neighbours on both sides, so they write to positions 1 and 2, after
 * later frames are known. The score smoothing keeps no state here: it takes the old state and
 * returns the next.
 */
#include "SequenceChecks.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kIdDv = VONTRIX_VIDEO_CHECK_DV_ARTIFACTS;
constexpr int kIdInterlacing = VONTRIX_VIDEO_CHECK_INTERLACING;
constexpr int kIdSceneCut = VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR;
constexpr int kSceneCutRise = 16;        // interlacing measure above both neighbours
constexpr int kSceneCutNeighbours = 10;  // the neighbours agree within this

// Keeps the low 32 bits as a signed number and drops the upper half of the column.
int64_t low32(int64_t v) { return int64_t(int32_t(uint32_t(uint64_t(v)))); }

}  // namespace

MosSeqState vqa_calc_mos_seq(const MosSeqState& st, int32_t e) {
    const int32_t q = st.current, s = st.sequence;
    // Mean of s and q with weight e on q; e must not be -1. With s = 50, q = 80, e = 4 it is 74,
    // beyond s + e, so next is 54; with q = 55 it is 54, so next is only 52.
    const int32_t l = (s + e * q) / (e + 1);
    int32_t next;
    if (l > s + 2)
        next = l > s + e ? s + e : s + 2;
    else
        next = l < s - e ? s - e : s - 2;
    next = std::clamp(next, 1, 100);
    return MosSeqState{q, q, next, st.copy};
}

void vqa_check_scene_cut(VqaFrameResult* w) {
    const int64_t b = w[0].columns[kIdInterlacing];
    const int64_t a = w[1].columns[kIdInterlacing];
    const int64_t d = w[2].columns[kIdInterlacing];
    const int64_t spread = std::llabs(d - b);
    int64_t v = 0;
    // The middle frame must stand out from both neighbours while they agree: 10, 40, 14 has a
    // spread of 4 and gives 36.
    if (a - b >= kSceneCutRise && a - d >= kSceneCutRise && spread < kSceneCutNeighbours)
        v = a - spread;
    w[1].columns[kIdSceneCut] = std::clamp<int64_t>(v, 0, 100);
}

DvLevelJump vqa_dv_level_jump(const VqaFrameResult* w, int measure) {
    int64_t W[4];
    for (int i = 0; i < 4; ++i) {
        const int64_t c = w[i].columns[measure];
        if (measure == VONTRIX_VIDEO_CHECK_LOWEST_LUMA ||
            measure == VONTRIX_VIDEO_CHECK_HIGHEST_LUMA)
            W[i] = c * 100 / 960;
        else if (measure == VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA)
            W[i] = c * 100 / 448;
        else
            W[i] = low32(c);
    }
    const double h = measure == VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA ? 114.0
                     : measure == VONTRIX_VIDEO_CHECK_RESERVED_6   ? 100.0
                                                                   : 106.0;
    const int t = measure == VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA ? 10 : 20;
    double rise = double(W[2] - W[3]) * 100.0 / h;
    DvLevelJump j;
    j.fall = W[2] - W[1];
    j.next = W[1] - W[0];
    if (measure == VONTRIX_VIDEO_CHECK_LOWEST_LUMA) {
        // The lowest level spikes downwards.
        rise = -rise;
        j.fall = -j.fall;
        j.next = -j.next;
    }
    const double m = double(std::max(j.fall, j.next)) * 100.0 / h;
    int64_t level = 0;
    // Both the rise into position 2 and the larger of the two later drops must exceed 3; the
    // smaller one sets the level. Highest luma 480, 720, 480, 480 from oldest to newest scales to
    // 50, 75, 50, 50, so both are 23.6, the level is 23 and the flag 2.
    if (rise > 3 && m > 3) level = std::min<int64_t>(int64_t(std::min(rise, m)), 100);
    j.flag = level >= t ? 2 : level > 0 ? 1 : 0;
    return j;
}

void vqa_check_dv_sequence(VqaFrameResult* w, int count) {
    const int measures[4] = {VONTRIX_VIDEO_CHECK_HIGHEST_LUMA, VONTRIX_VIDEO_CHECK_LOWEST_LUMA,
                             VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA, VONTRIX_VIDEO_CHECK_RESERVED_6};
    int flags = 0;
    int64_t falls = 0, nexts = 0;
    for (int m : measures) {
        DvLevelJump j = vqa_dv_level_jump(w, m);
        flags += j.flag;
        falls += j.fall;
        nexts += j.next;
    }
    // One strong spike or two weak ones are enough. The sums include measures whose own flag is 0,
    // and they are added to the columns, so a second run on the same window adds them again.
    if (flags >= 2) {
        w[2].columns[kIdDv] += falls;
        w[1].columns[kIdDv] += nexts;
    }
    for (int i = count - 1; i >= 0; --i)
        w[i].columns[kIdDv] = std::min<int64_t>(w[i].columns[kIdDv], 100);
}
