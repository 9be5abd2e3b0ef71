// CIE 1931 xy chromaticity of the colours of a stream: every analysed picture raises the
// cells of its chromaticities in the stream's map, and at the end the covered cells are
// counted by gamut (inside BT.709, inside P3 only, outside P3).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct AnalysisSlotTable;
struct ColorLookupView;
struct VqaBuffer;

constexpr int kCieMapWidth = 800;   // x x 1000
constexpr int kCieMapHeight = 900;  // y x 1000, bottom row y = 0
constexpr int kCieStreamCellLimit = 254;
constexpr int kCieLoggingCellLimit = 250;

// The stream's map, shared by every analysis worker. Each worker counts a picture into a map
// of its own and merges it here once per picture, so no increment is lost and the workers do
// not contend per pixel.
struct CieAccumulation {
    std::mutex mutex;
    std::vector<uint8_t> cells;  // kCieMapHeight rows of kCieMapWidth, counts up to 254
};

// One CIE map of byte counters with its coverage counts.
struct CieLoggingResult {
    std::vector<uint8_t> cie_buffer;  // rows x cols, row by row
    int32_t rows = 0;
    int32_t cols = 0;
    int64_t cells_709 = 0;      // inside the BT.709 triangle
    int64_t cells_p3 = 0;       // inside the P3 triangle only
    int64_t cells_outside = 0;  // outside the P3 triangle
};

// A point packed as y in the high 16 bits and x in the low 16 bits (both signed).
constexpr int32_t CiePoint(int x, int y) {
    return int32_t(uint32_t(uint16_t(y)) << 16 | uint16_t(x));
}

// True when p lies inside the triangle a, b, c or on its border.
bool vqa_point_in_triangle(int32_t p, int32_t a, int32_t b, int32_t c);

// Adds a source map cell by cell into `result` (cells stop at 250) and counts the covered
// cells of this call by gamut into its counts. Makes the result's buffer on first use.
void vqa_add_frame_cie_2_logging(CieLoggingResult& result, const std::vector<uint8_t>& source);

// The picture's chromaticities (R, G, B planes 1..3 of `yrgb`) into the slot table's map.
void AccumulateChromaticity(AnalysisSlotTable& slots, const ColorLookupView& lookup,
                            const VqaBuffer& yrgb);

// The stream's map at the end: every count limited to 250.
std::vector<uint8_t> CieStreamMap(AnalysisSlotTable& slots);

// The three coverage counts as percentages of their sum (unchanged when the sum is 0).
void CiePercentages(const int64_t counts[3], int32_t percent[3]);
