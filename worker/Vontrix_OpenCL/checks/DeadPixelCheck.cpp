#include "DeadPixelCheck.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../VqaHotLoop.h"
#include "CheckStep.h"
#include "opencl/GpuChecks.h"
#include "DeadPixelHistory.h"

namespace {

constexpr int kBorder = 8;     // pixels left out at every edge
constexpr int kSmallest = 16;  // pictures of this many rows or columns or fewer give none

struct Test {
    int extra;  // added to the distance
    bool eight;
};

// Tests of each complexity, in order; the first that fails ends the pixel's tests.
struct TestSet {
    int count;
    Test tests[3];
};

const TestSet& testsOf(int complexity) {
    static const TestSet kSets[7] = {
        {1, {{0, true}}},                         // any other complexity
        {1, {{0, false}}},                        // 1
        {1, {{0, true}}},                         // 2
        {2, {{0, true}, {1, false}}},             // 3
        {2, {{0, true}, {1, true}}},              // 4
        {3, {{0, true}, {1, true}, {3, false}}},  // 5
        {3, {{0, true}, {1, true}, {3, true}}},   // 6
    };
    return kSets[complexity >= 1 && complexity <= 6 ? complexity : 0];
}

// Marks the pixels of one row whose first test can pass: their neighbours' sum differs from n
// times the pixel by more than `limit` (n times the pixel deviation). The neighbourhood test's
// float mean is exact for these sums (a power-of-two count of small integers), so this is the
// same comparison in integers; almost every pixel fails it, and only the marked ones go through
// the whole test chain.
VQA_HOT_LOOP void firstTestRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int d,
                               bool eight, int from, int to, int limit, uint8_t* marks) {
    if (eight) {
        for (int x = from; x < to; ++x) {
            const int sum = up[x - d] + up[x] + up[x + d] + mid[x + d] + down[x + d] + down[x] +
                            down[x - d] + mid[x - d];
            const int diff = sum - 8 * mid[x];
            marks[x] = (diff > limit) | (diff < -limit);
        }
    } else {
        for (int x = from; x < to; ++x) {
            const int diff = up[x] + mid[x + d] + down[x] + mid[x - d] - 4 * mid[x];
            marks[x] = (diff > limit) | (diff < -limit);
        }
    }
}

// True when a row of the map holds a mark above the candidates' (most rows hold none).
VQA_HOT_LOOP bool rowHasMarks(const uint8_t* row, int width) {
    uint8_t any = 0;
    for (int x = 0; x < width; ++x) any |= uint8_t(row[x] > kDeadPixelCandidate);
    return any != 0;
}

}  // namespace

int DeadPixelTestsOf(int complexity, int32_t extra[3], bool eight[3]) {
    const TestSet& set = testsOf(complexity);
    for (int i = 0; i < set.count; ++i) {
        extra[i] = set.tests[i].extra;
        eight[i] = set.tests[i].eight;
    }
    return set.count;
}

DeadPixelSettings ClampDeadPixelSettings(DeadPixelSettings s) {
    if (s.complexity < 1 || s.complexity > 6) s.complexity = 3;
    if (s.distance < 1 || s.distance > 4) s.distance = 2;
    if (s.neighbour_deviation < 1 || s.neighbour_deviation > 100) s.neighbour_deviation = 10;
    if (s.pixel_deviation < 1 || s.pixel_deviation > 100) s.pixel_deviation = 15;
    return s;
}

int DeadPixelNeighbourhood(const PlaneView& p, int x, int y, int d, bool eight,
                           const DeadPixelSettings& s) {
    // The eight neighbours clockwise from the top left; the four direct ones are every second.
    static const int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                       {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
    const int n = eight ? 8 : 4;
    int v[8];
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        const int* o = kOffsets[eight ? i : 2 * i + 1];
        v[i] = p.at(x + o[0] * d, y + o[1] * d);
        sum += float(v[i]);
    }
    const float m = sum / float(n);
    if (!(std::fabs(m - float(p.at(x, y))) > float(s.pixel_deviation))) return 0;
    for (int i = 0; i < n; ++i)
        if (std::fabs(float(v[i]) - m) > float(s.neighbour_deviation)) return 0;
    return 1;
}

void DetectDeadPixels(const PlaneView& p, uint8_t* map, int pitch, const DeadPixelSettings& s) {
    for (int y = 0; y < p.height; ++y) std::memset(map + int64_t(y) * pitch, 0, size_t(p.width));
    if (p.height <= kSmallest || p.width <= kSmallest) return;
    const TestSet& set = testsOf(s.complexity);
    const int n = set.count;
    const Test* tests = set.tests;
    const int d0 = s.distance + tests[0].extra;
    const bool screen = p.bytes_per_sample == 1 && d0 >= 0 && d0 <= kBorder;
    std::vector<uint8_t> marks(size_t(p.width), 1);
    for (int y = kBorder; y <= p.height - 1 - kBorder; ++y) {
        if (screen)
            firstTestRow(p.row8(y - d0), p.row8(y), p.row8(y + d0), d0, tests[0].eight, kBorder,
                         p.width - kBorder, (tests[0].eight ? 8 : 4) * s.pixel_deviation,
                         marks.data());
        for (int x = kBorder; x <= p.width - 1 - kBorder; ++x) {
            if (!marks[size_t(x)]) continue;
            bool all = true;
            for (int i = 0; i < n && all; ++i)
                all =
                    DeadPixelNeighbourhood(p, x, y, s.distance + tests[i].extra, tests[i].eight, s);
            if (all) map[int64_t(y) * pitch + x] = kDeadPixelMark;
        }
    }
}

void ListDeadPixels(const uint8_t* map, int pitch, int width, int height, const PlaneView* pics,
                    const DeadPixelSettings& s, DeadPixelRecord& r) {
    const int steady = s.steadyPictures();
    int count = 0;
    for (int y = 1; y < height; ++y) {
        if (!rowHasMarks(map + int64_t(y) * pitch, width)) continue;
        for (int x = 0; x < width && count < kDeadPixelListed; ++x) {
            if (map[int64_t(y) * pitch + x] <= kDeadPixelCandidate) continue;
            if (steady > 0) {
                const uint8_t* samples[4];
                for (int i = 0; i < steady; ++i) samples[i] = pics[i].row8(y) + x;
                if (!vqa_dead_pixel_is_steady(samples, steady, kDeadPixelSteadyLimit)) continue;
            }
            r.positions[count++] = DeadPixelPosition{int16_t(x), int16_t(y), 0};
        }
    }
    r.count = count;
    r.examined = 1;
}

double vqa_PerformDeadPixelCheck(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker) {
    if (e.ModeWord(VONTRIX_VIDEO_CHECK_DEAD_PIXEL) == VQA_MODE_OFF) return 0;
    DeadPixelRecord& r = e.m_result.dead_pixels;
    const DeadPixelSettings& s = e.m_dead_pixel;
    // Counted from the start of the run: a picture of a new kind is examined and starts again.
    const int inRun = slot.frame_number - slot.run_start;
    if (inRun != 0 && inRun % s.interval() != 0) {
        // Not examined: the last examined positions of this worker stay.
        r.examined = 0;
        r.frame_number = slot.frame_number;
        slot.result.dead_pixels = r;
        return 0;
    }
    char name[64];
    std::snprintf(name, sizeof name, "vqa_PerformDeadPixelCheck[%d]", worker);
    CheckStepFrame step(e, name, {VONTRIX_VIDEO_CHECK_DEAD_PIXEL});
    std::memset(&r, 0, sizeof r);
    r.frame_number = slot.frame_number;
    // This picture and the three before it, each exactly where the stream puts it and of the
    // same kind; the run must be four pictures old.
    PlaneView pics[4];
    bool all = inRun >= 4 && slot.dead_pixel_map.exists();
    for (int i = 0; i < 4 && all; ++i) {
        const AnalysisSlot* w = PictureBefore(slot, i);
        all = w && w->analysis8_ref && w->analysis8_ref->exists();
        if (all) pics[i] = PlaneOf(*w->analysis8_ref, 0);
        all = all && pics[i].width == pics[0].width && pics[i].height == pics[0].height;
    }
    if (all) {
        VqaBuffer& map = slot.dead_pixel_map;
        if (!(step.onGpu() && GpuDetectDeadPixels(e, slot, *slot.analysis8_ref, s)))
            DetectDeadPixels(pics[0], map.planes[0], map.pitches[0], s);
        ListDeadPixels(map.planes[0], map.pitches[0], pics[0].width, pics[0].height, pics, s, r);
        r.frame_number = slot.frame_number;
    }
    slot.result.dead_pixels = r;
    return step.finish();
}
