/*
 * Combines blockiness and blurriness into one quality score, so both columns must be filled before
 * this check runs. The check stores the score as a measure and a column, and copies the sequence
 * score from its measure.
 */
#include "VideoQuality.h"

#include <algorithm>

int64_t PictureQualityScore(int64_t k, int64_t u, bool h264) {
    int64_t e = (h264 && k == 0) ? u : k;
    // Blur counts at half weight and only when blockiness does not exceed that half. Blockiness 40
    // with blur 30 gives 60, weight 0.8 and score 52; 10 with 40 gives 20, weight 0.5 and score
    // 90.
    if (e > u / 2)
        e = e + int64_t(double(e) * 0.5);
    else
        e = int64_t(double(u) * 0.5);
    e = std::min<int64_t>(e, 100);
    double w = e <= 15 ? 1.0 : e <= 25 ? 0.5 : e <= 45 ? 0.7 : e <= 65 ? 0.8 : e <= 75 ? 0.9 : 1.0;
    int64_t score = int64_t(100.0 - double(e) * w);
    return std::clamp<int64_t>(score, 1, 100);
}

#include "CheckStep.h"
#include <vontrix/records.h>

double vqa_check_video_quality_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    if (e.ModeWord(VONTRIX_VIDEO_CHECK_PICTURE_QUALITY) == VQA_MODE_OFF) return 0;
    VqaFrameResult& r = slot.result;
    int64_t score =
        PictureQualityScore(r.columns[VONTRIX_VIDEO_CHECK_BLOCKINESS],
                            r.columns[VONTRIX_VIDEO_CHECK_BLURRINESS], slot.codec_mark == 2);
    r.measures[kVqaQualityScoreMeasure] = score;
    r.columns[VONTRIX_VIDEO_CHECK_PICTURE_QUALITY] = score;
    r.columns[VONTRIX_VIDEO_CHECK_MOS_SEQ] = r.measures[kVqaSequenceScoreMeasure];
    return 0;
}
