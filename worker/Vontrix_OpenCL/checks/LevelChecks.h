// Luminance and chroma levels of one picture: Blackness, Lowest/Highest Luminance Level,
// Highest Chroma Level, chroma and luminance headroom violations, Super Black, Brightness and
// Contrast.
#pragma once

#include <cstdint>

#include "PlaneView.h"

// Level parameters at the analysis depth, fixed when the engine learns the stream's depth.
struct LevelParams {
    int32_t bit_depth = 8;          // 8, 10 or 12
    int32_t luma_range = 220;       // nominal luma range R
    int32_t full_scale = 256;       // F: 256, 1024 or 4095
    int32_t chroma_zero = 128;      // Z = F / 2
    int32_t headroom = 241;         // H: luma above counts as headroom violation
    int32_t footroom = 13;          // L: luma below counts as super black
    int32_t chroma_headroom = 118;  // C: |chroma - Z| above counts as violation
    int32_t line_offset = 4;        // rows left out at top and bottom, at least 4
};

// Derives the parameters for a depth from the project's settings, given in 10-bit codes.
LevelParams MakeLevelParams(int bitDepth, int lumaHeadroom10, int lumaFootroom10,
                            int chromaHeadroom10, int lineOffset);

// Statistics over the analysed region (the merged record of one picture).
struct LevelStatistics {
    int64_t luma_max = 0;
    int64_t luma_min = 65535;
    int64_t chroma_max = 0;       // largest |Cb - Z| or |Cr - Z|
    int64_t footroom_count = 0;   // A: luma samples below L
    int64_t headroom_count = 0;   // B: luma samples above H
    int64_t chroma_count = 0;     // V: positions with a chroma violation
    int64_t luma_sum = 0;         // at analysis depth
    int64_t luma_square_sum = 0;  // of luma shifted down to 8 bits
    int64_t pixel_count = 0;      // N
};

// One pass over luma and one over both chroma planes (4:4:4, same geometry as luma).
LevelStatistics MeasureLevels(const PlaneView& y, const PlaneView& cb, const PlaneView& cr,
                              const LevelParams& p);

// Columns 7 and 19 to 26 from the statistics, written into the 48 result columns.
void LevelColumns(const LevelStatistics& s, const LevelParams& p, int64_t* columns);
