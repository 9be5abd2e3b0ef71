/*
 * Counts hard steps and smooth ramps on a fixed grid of block boundaries and turns the totals into
 * two weighted column values. The check step gathers the slot's picture and maps, measures on the
 * GPU or here, and stores both columns even when there is no picture. On the CPU one counting loop
 * walks the grid and takes the edge test as a parameter.
 */
#include "BlockingBlurring.h"

#include <cstdlib>
#include <cstring>

#include "CheckStep.h"
#include "opencl/GpuChecks.h"
#include <vontrix/records.h>

namespace {

constexpr int kLumaBlock = 8;
constexpr int kChromaBlock = 16;
constexpr double kLumaWeight = 300.0;
constexpr double kChromaWeight = 90.0;
constexpr double kBlurWeight = 900.0;

void zeroMap(uint8_t* map, int pitch, int width, int height, int block) {
    if (map) std::memset(map, 0, size_t(pitch) * BlockMapHeight(height, block));
}

bool blockEdge(const uint8_t* row, int u, const BlockingParams& bp) {
    // With the default limits, 10 10 | 15 15 counts: the step of 5 exceeds 4 and both sides are
    // flat. In 12 10 | 15 15 the left side changes by 2, which is not below 2, so it is rejected.
    int l = row[u - 1], r = row[u];
    return std::abs(r - l) > bp.edge_step && std::abs(l - row[u - 2]) < bp.flatness &&
           std::abs(r - row[u + 1]) < bp.flatness;
}

// A smooth monotonic ramp over the eight samples u - 4 .. u + 3.
bool blurredEdge(const uint8_t* row, int u, const BlockingParams& bp) {
    const uint8_t* p = row + u - 4;
    int first = p[0], last = p[7];
    int rise = std::abs(last - first);
    if (rise < bp.blur_min_rise) return false;
    if (std::abs(p[4] - p[3]) > bp.blur_boundary_step) return false;
    // No single step may carry more than a quarter of the rise: a rise of 10 allows steps up to 2.
    int limit = rise / 4;
    bool falling = last < first;
    for (int i = 0; i < 7; ++i) {
        int step = p[i + 1] - p[i];
        if (std::abs(step) > limit) return false;
        if (falling ? step > 0 : step < 0) return false;
    }
    return true;
}

// Counts the boundaries every `block` columns of the examined rows where `isEdge` holds,
// each into the counter of the block that holds it.
template <typename Edge>
int64_t countEdges(const PlaneView& p, int block, const BlockingParams& bp, uint8_t* map,
                   int mapPitch, Edge isEdge) {
    if (!map || p.empty()) return 0;
    int64_t total = 0;
    for (int v = bp.top_margin; v < p.height - bp.top_margin; v += bp.row_step) {
        const uint8_t* row = p.row8(v);
        uint8_t* mapRow = map + int64_t(v / block) * mapPitch;
        // The side margin has to be a multiple of the block for u to fall on boundaries, and at
        // least 4 because the ramp test reads from u - 4.
        for (int u = bp.side_margin; u < p.width - bp.side_margin; u += block) {
            if (isEdge(row, u, bp)) {
                // With every second row examined, a counter reaches at most 4 in an 8 x 8 block
                // and 8 in a 16 x 16 one, so the byte cannot wrap.
                ++mapRow[u / block];
                ++total;
            }
        }
    }
    return total;
}

}  // namespace

BlockingSums MeasureBlockingBlurring(const PlaneView& y, const PlaneView& cb, const PlaneView& cr,
                                     const BlockingParams& bp, const BlockMaps& m) {
    zeroMap(m.luma, m.luma_pitch, y.width, y.height, kLumaBlock);
    zeroMap(m.cb, m.chroma_pitch, y.width, y.height, kChromaBlock);
    zeroMap(m.cr, m.chroma_pitch, y.width, y.height, kChromaBlock);
    zeroMap(m.blur, m.chroma_pitch, y.width, y.height, kChromaBlock);
    BlockingSums s;
    s.luma = countEdges(y, kLumaBlock, bp, m.luma, m.luma_pitch, blockEdge);
    s.cb = countEdges(cb, kChromaBlock, bp, m.cb, m.chroma_pitch, blockEdge);
    s.cr = countEdges(cr, kChromaBlock, bp, m.cr, m.chroma_pitch, blockEdge);
    s.blur = countEdges(y, kChromaBlock, bp, m.blur, m.chroma_pitch, blurredEdge);
    return s;
}

void BlockingBlurringColumns(const BlockingSums& s, int width, int height, int64_t* col) {
    // The 8 and 64 are twice the default margins and the 2 is the default row step, so they must
    // change together with BlockingParams. 1920 x 1080 gives 536 rows, 124352 luma and 62176
    // chroma positions.
    const int64_t rows = (int64_t(height) - 8) / 2;
    const int64_t nL = rows * ((int64_t(width) - 64) / kLumaBlock);
    const int64_t nC = rows * ((int64_t(width) - 64) / kChromaBlock);
    // Pictures too small for the margins examine nothing.
    if (rows <= 0 || nL <= 0) {
        col[VONTRIX_VIDEO_CHECK_BLOCKINESS] = 0;
    } else {
        int64_t v = int64_t(double(s.luma) / double(nL) * kLumaWeight);
        // A width of 72 has one luma column but no chroma column, hence the separate test before
        // dividing.
        if (nC > 0) {
            v += int64_t(double(s.cb) / double(nC) * kChromaWeight);
            v += int64_t(double(s.cr) / double(nC) * kChromaWeight);
        }
        col[VONTRIX_VIDEO_CHECK_BLOCKINESS] = v;
    }
    col[VONTRIX_VIDEO_CHECK_BLURRINESS] =
        (rows <= 0 || nC <= 0) ? 0 : int64_t(double(s.blur) / double(nC) * kBlurWeight);
}

double vqa_PerformBlockingBlurringChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    CheckStepFrame step(e, "vqa_PerformBlockingBlurringChecks",
                        {VONTRIX_VIDEO_CHECK_BLOCKINESS, VONTRIX_VIDEO_CHECK_BLURRINESS});
    if (!step.runs()) return 0;
    BlockingSums s;
    const VqaBuffer* pic = slot.analysis8_ref;
    int w = 0, h = 0;
    if (pic && pic->planes[0]) {
        w = pic->geo.width;
        h = pic->geo.height;
        BlockMaps maps;
        maps.luma = slot.blocking_map.planes[0];
        maps.cb = slot.blocking_map.planes[1];
        maps.cr = slot.blocking_map.planes[2];
        maps.luma_pitch = slot.blocking_map.pitches[0];
        maps.blur = slot.blurring_map.planes[0];
        // This one pitch also steps through the cb and cr maps, so those planes must share it.
        maps.chroma_pitch = slot.blurring_map.pitches[0];
        if (!(step.onGpu() && GpuMeasureBlockingBlurring(e, slot, *pic, e.m_blocking, s)))
            s = MeasureBlockingBlurring(PlaneOf(*pic, 0), PlaneOf(*pic, 1), PlaneOf(*pic, 2),
                                        e.m_blocking, maps);
    }
    int64_t cols[VONTRIX_VIDEO_CHECK_END] = {};
    BlockingBlurringColumns(s, w, h, cols);
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_BLOCKINESS, cols[VONTRIX_VIDEO_CHECK_BLOCKINESS]);
    StoreColumn(e, slot, VONTRIX_VIDEO_CHECK_BLURRINESS, cols[VONTRIX_VIDEO_CHECK_BLURRINESS]);
    return step.finish();
}
