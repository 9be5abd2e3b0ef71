/*
 * Maps each pixel's R, G, B through look-up tables to a chromaticity cell and gathers the cells of
 * a stream. Each thread counts a picture into its own map without a lock, then merges the touched
 * cells into the shared map under the mutex. At the end CieStreamMap copies the shared map,
 * vqa_add_frame_cie_2_logging sorts covered cells by gamut triangle, and CiePercentages scales
 * three such counts.
 */
#include "CieStatistics.h"

#include <algorithm>
#include <cmath>

#include "../AnalysisSlot.h"
#include "../CpuGpuAnalyzer.h"

namespace {

constexpr int32_t kBt709[3] = {CiePoint(148, 58), CiePoint(299, 603), CiePoint(645, 330)};
constexpr int32_t kP3[3] = {CiePoint(148, 58), CiePoint(264, 693), CiePoint(684, 320)};

// The int16_t cast restores the sign of a packed negative coordinate.
int px(int32_t p) { return int16_t(uint32_t(p) & 0xffff); }
int py(int32_t p) { return int16_t(uint32_t(p) >> 16); }

// A worker's own counts of one picture, and the cells it touched.
struct LocalCieMap {
    std::vector<uint32_t> counts;
    std::vector<int32_t> touched;
};

// Between pictures every count must be zero: the merge resets just the cells listed in touched,
// which avoids clearing 720000 counters per picture.
thread_local LocalCieMap t_local;

// The cell of one colour, or -1 when it has none.
int cellOf(const ColorLookupView& lut, int r, int g, int bl, bool round) {
    const float X = lut.xyz[0][r] + lut.xyz[1][g] + lut.xyz[2][bl];
    const float Y = lut.xyz[3][r] + lut.xyz[4][g] + lut.xyz[5][bl];
    const float Z = lut.xyz[6][r] + lut.xyz[7][g] + lut.xyz[8][bl];
    const float S = X + Y + Z;
    if (S == 0.0f) return -1;
    float cx = float(double(X) / double(S)) * 1000.0f;
    float cy = float(double(Y) / double(S)) * 1000.0f;
    if (round) {
        cx += 0.5f;
        cy += 0.5f;
    }
    // The sign is tested on the floats because int() truncates towards zero: -0.4 would become 0
    // and pass as a cell.
    const int ix = int(cx), iy = int(cy);
    // Both sides: a negative coordinate (out-of-gamut sums) is no cell either.
    if (cx < 0 || cy < 0 || ix >= kCieMapWidth || iy >= kCieMapHeight) return -1;
    // Row 0 of the map is the highest y. For x 313 and y 329 the row is 899 - 329 = 570 and the
    // cell 570 * 800 + 313 = 456313.
    return (kCieMapHeight - 1 - iy) * kCieMapWidth + ix;
}

// Pictures repeat their colours (areas, runs along a row): the cells of recent colours are
// kept, so that a colour seen before costs a look-up instead of two divisions.
constexpr int kRecentColours = 4096;

struct RecentCells {
    uint64_t colour[kRecentColours];  // 0: empty
    int32_t cell[kRecentColours];
};

thread_local RecentCells t_recent;

template <typename T>
void countPicture(const VqaBuffer& b, const ColorLookupView& lut, LocalCieMap& m) {
    const int w = b.geo.width, h = b.geo.height;
    // Samples above the picture's maximum or the table's last entry are clamped, so the table
    // index stays in range.
    const int top = std::min(b.geo.maximum - 1, lut.entries - 1);
    const bool round = b.bytesPerSample() == 1;
    RecentCells& recent = t_recent;
    std::fill(std::begin(recent.colour), std::end(recent.colour), 0);  // new tables may come
    for (int row = 0; row < h; ++row) {
        const T* R = reinterpret_cast<const T*>(b.planes[1] + int64_t(row) * b.pitches[1]);
        const T* G = reinterpret_cast<const T*>(b.planes[2] + int64_t(row) * b.pitches[2]);
        const T* B = reinterpret_cast<const T*>(b.planes[3] + int64_t(row) * b.pitches[3]);
        for (int x = 0; x < w; ++x) {
            const int r = std::min<int>(R[x], top), g = std::min<int>(G[x], top),
                      bl = std::min<int>(B[x], top);
            // Bit 63 keeps black (0, 0, 0) distinct from an empty entry.
            const uint64_t colour =
                (uint64_t(1) << 63) | (uint64_t(r) << 32) | (uint64_t(g) << 16) | uint64_t(bl);
            // Colours that share a slot overwrite each other. The full colour is compared before
            // use, so a collision costs a recomputation, not a wrong cell.
            const size_t slot =
                (uint32_t(r) * 73856093u ^ uint32_t(g) * 19349663u ^ uint32_t(bl) * 83492791u) %
                kRecentColours;
            int32_t cell;
            if (recent.colour[slot] == colour) {
                cell = recent.cell[slot];
            } else {
                cell = cellOf(lut, r, g, bl, round);
                recent.colour[slot] = colour;
                recent.cell[slot] = cell;
            }
            if (cell < 0) continue;
            // The step from 0 to 1 lists a cell exactly once per picture.
            if (m.counts[size_t(cell)]++ == 0) m.touched.push_back(cell);
        }
    }
}

}  // namespace

// Each d tells on which side of one edge p lies; mixed signs mean outside, so either winding order
// works. For (0,0), (10,0), (0,10) the point (2,2) gives 20, 60, 20 and is inside, while (10,10)
// gives 100 and -100 among its values and is outside.
bool vqa_point_in_triangle(int32_t p, int32_t a, int32_t b, int32_t c) {
    const int32_t d1 = (px(p) - px(b)) * (py(a) - py(b)) - (px(a) - px(b)) * (py(p) - py(b));
    const int32_t d2 = (px(p) - px(c)) * (py(b) - py(c)) - (px(b) - px(c)) * (py(p) - py(c));
    const int32_t d3 = (py(c) - py(a)) * (px(p) - px(a)) - (px(c) - px(a)) * (py(p) - py(a));
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

void vqa_add_frame_cie_2_logging(CieLoggingResult& r, const std::vector<uint8_t>& source) {
    if (r.cie_buffer.empty()) {
        r.rows = kCieMapHeight;
        r.cols = kCieMapWidth;
        r.cie_buffer.assign(size_t(r.rows) * size_t(r.cols), 0);
        r.cells_709 = r.cells_p3 = r.cells_outside = 0;
    }
    int64_t in709 = 0, inP3 = 0, outside = 0;
    const size_t cells = std::min(source.size(), r.cie_buffer.size());
    for (size_t i = 0; i < cells; ++i) {
        if (source[i] == 0) continue;
        uint8_t& cell = r.cie_buffer[i];
        // A full counter stops rising, but its cell is still counted by gamut below.
        if (cell < kCieLoggingCellLimit) ++cell;
        const int row = int(i / size_t(r.cols)), col = int(i % size_t(r.cols));
        const int32_t p = CiePoint(col, r.rows - 1 - row);
        // The order matters: a cell inside both triangles counts as BT.709 alone.
        if (vqa_point_in_triangle(p, kBt709[0], kBt709[1], kBt709[2]))
            ++in709;
        else if (vqa_point_in_triangle(p, kP3[0], kP3[1], kP3[2]))
            ++inP3;
        else
            ++outside;
    }
    // The counts add up over calls, so a cell covered by two sources is counted twice.
    r.cells_709 += in709;
    r.cells_p3 += inP3;
    r.cells_outside += outside;
}

void AccumulateChromaticity(AnalysisSlotTable& slots, const ColorLookupView& lut,
                            const VqaBuffer& yrgb) {
    if (!yrgb.exists() || !lut.xyz[8] || lut.entries <= 0) return;
    LocalCieMap& m = t_local;
    if (m.counts.empty()) m.counts.assign(size_t(kCieMapWidth) * kCieMapHeight, 0);
    m.touched.clear();
    if (yrgb.bytesPerSample() == 1)
        countPicture<uint8_t>(yrgb, lut, m);
    else
        countPicture<uint16_t>(yrgb, lut, m);

    std::lock_guard lock(slots.cie.mutex);
    if (slots.cie.cells.empty()) slots.cie.cells.assign(size_t(kCieMapWidth) * kCieMapHeight, 0);
    for (int32_t cell : m.touched) {
        uint8_t& shared = slots.cie.cells[size_t(cell)];
        // The sum is limited as a 32-bit value before narrowing: 250 + 10 becomes 254 instead of
        // wrapping to 4.
        shared = uint8_t(std::min<uint32_t>(kCieStreamCellLimit, shared + m.counts[size_t(cell)]));
        m.counts[size_t(cell)] = 0;
    }
}

std::vector<uint8_t> CieStreamMap(AnalysisSlotTable& slots) {
    std::lock_guard lock(slots.cie.mutex);
    std::vector<uint8_t> map(size_t(kCieMapWidth) * kCieMapHeight, 0);
    // If no picture was merged, cells is empty and the map stays all zero.
    for (size_t i = 0; i < slots.cie.cells.size() && i < map.size(); ++i)
        map[i] = uint8_t(std::min<int>(slots.cie.cells[i], kCieLoggingCellLimit));
    return map;
}

void CiePercentages(const int64_t counts[3], int32_t percent[3]) {
    const int64_t total = counts[0] + counts[1] + counts[2];
    if (total == 0) return;
    // Each share is rounded on its own, so the three need not add up to 100: counts 1, 1, 1 give
    // 33 each.
    for (int i = 0; i < 3; ++i)
        percent[i] = int32_t(double(counts[i]) * 100.0 / double(total) + 0.5);
}
