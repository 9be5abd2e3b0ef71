/*
 * Runs the sequence stage on a window of finished frames. The flash class goes straight into the
 * caller's last record, then the records are copied into the member window, where the remaining
 * checks change them, and the first count are copied back. Flash and score state carries over
 * between calls, so results depend on call order.
 */
#include "VqaHelper.h"

#include <cstring>

VqaHelper::VqaHelper() : m_flash(30) {}

void VqaHelper::SetFrameRate(int f) {
    if (f < 1 || f > kSequenceFrameRateMax) return;
    m_frame_rate = f;
    m_flash.Resize(f);
}

void VqaHelper::vqa_analyse_sequence(VqaFrameResult* frames, int count) {
    if (count < 1 || count > 4) return;
    constexpr int kPse = VONTRIX_VIDEO_CHECK_PSE;
    if (m_check_modes[kPse] == 1) {
        // Done before the window is filled, because the copy back would overwrite a later change;
        // only the column's low 32 bits enter the classification.
        int64_t& c = frames[count - 1].columns[kPse];
        c = m_flash.Classify(int32_t(uint32_t(uint64_t(c))));
    }
    m_window_count = count;
    for (int i = 0; i < count; ++i) m_window[i] = frames[i];

    constexpr int kQuality = VONTRIX_VIDEO_CHECK_PICTURE_QUALITY;
    constexpr int kMosSeq = VONTRIX_VIDEO_CHECK_MOS_SEQ;
    VqaFrameResult& oldest = m_window[3];
    if (m_check_modes[kMosSeq] != 0) {
        m_mos.current = m_mos.copy = int32_t(oldest.columns[kQuality]);
        m_mos = vqa_calc_mos_seq(m_mos, m_sequence_weight);
        oldest.columns[kQuality] = m_mos.current;
        oldest.columns[kMosSeq] = m_mos.sequence;
    } else {
        m_mos = MosSeqState{-1, -1, -1, -1};
        // A selected picture quality keeps its own per-picture score.
        if (m_check_modes[kQuality] == 0) oldest.columns[kQuality] = -1;
        oldest.columns[kMosSeq] = -1;
    }
    if (m_check_modes[VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR] != 0) vqa_check_scene_cut(m_window);
    if (m_check_modes[VONTRIX_VIDEO_CHECK_DV_ARTIFACTS] != 0)
        vqa_check_dv_sequence(m_window, count);
    for (int i = 0; i < count; ++i) frames[i] = m_window[i];
}
