/*
 * Compares the picture's small DC image with each loaded reference and stores the packed scores in
 * one column. A distance index is computed per reference, looked up in a falling score table and
 * placed in that reference's byte.
 */
#include "StillImageCheck.h"

#include <algorithm>
#include <cmath>

#include "CheckStep.h"

namespace {

constexpr int kScores[34] = {100, 100, 99, 96, 95, 94, 92, 90, 89, 88, 85, 83, 82, 80, 78, 75, 72,
                             70,  68,  67, 65, 62, 58, 56, 52, 48, 44, 40, 35, 30, 20, 15, 10, 5};
constexpr int kRowsLeftOut = 2;  // the last DC rows are not compared

}  // namespace

int StillImageScore(int d) { return d >= 0 && d < 34 ? kScores[d] : 0; }

int StillImageDistance(const PlaneView* pic, const StillImageReference& ref) {
    const int w = std::min(pic[0].width, ref.width);
    const int h = std::min(pic[0].height, ref.height);
    int64_t sum = 0, blocks = 0;
    for (int y = 0; y < h - kRowsLeftOut; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int p = 0; p < 3; ++p) {
                // The reference planes have no row padding, so their own width is the stride even
                // when the picture is narrower.
                const int64_t d = int64_t(pic[p].at(x, y)) - ref.dc[p][size_t(y) * ref.width + x];
                sum += d * d * d * d;
            }
            ++blocks;
        }
    }
    if (blocks == 0) return 0;
    // The sum covers three planes but is divided by blocks: a difference of 10 everywhere gives
    // 30000 per block, root 13.16, index 13 and score 80. The fourth power makes a few large
    // differences outweigh many small ones.
    const double root = std::pow(double(sum) / double(blocks), 0.25);
    return std::clamp(int(root), 0, 99);
}

int64_t PackStillImageScores(const int* scores, int count) {
    uint64_t packed = 0;
    for (int i = 0; i < kStillImageReferences; ++i) {
        const uint64_t s = i < count ? uint64_t(uint8_t(scores[i])) : 0;
        // Scores 80 and 5 become 80 << 56 and 5 << 48; scores up to 100 leave the sign bit clear.
        packed |= s << (8 * (kStillImageReferences - 1 - i));
    }
    return int64_t(packed);
}

double vqa_check_still_image_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    if (e.ModeWord(VONTRIX_VIDEO_CHECK_STILL_IMAGES) == VQA_MODE_OFF || !e.m_slots) return 0;
    const StillImageReferences& refs = e.m_slots->still_images;
    // Starts at zero so that references not loaded, or a slot without a DC image, still store a
    // defined score.
    int scores[kStillImageReferences] = {};
    const VqaBuffer& dc = slot.dc[0];
    if (dc.exists()) {
        const PlaneView pic[3] = {PlaneOf(dc, 0), PlaneOf(dc, 1), PlaneOf(dc, 2)};
        for (int i = 0; i < refs.count; ++i)
            if (refs.images[i].loaded)
                scores[i] = StillImageScore(StillImageDistance(pic, refs.images[i]));
    }
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_STILL_IMAGES,
                PackStillImageScores(scores, refs.count));
    return 0;
}
