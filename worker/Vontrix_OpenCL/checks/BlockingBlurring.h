// Blockiness (sharp steps between flat areas at coding-block boundaries) and Blurriness
// (smooth monotonic ramps across block boundaries) of one 8-bit picture.
#pragma once

#include <cstdint>

#include "PlaneView.h"

struct BlockingParams {
    int32_t edge_step = 4;           // a step across a boundary counts when larger than this
    int32_t flatness = 2;            // each side must change by less than this from its neighbour
    int32_t side_margin = 32;        // columns left out at left and right
    int32_t top_margin = 4;          // rows left out at top and bottom
    int32_t row_step = 2;            // every second row is examined
    int32_t blur_min_rise = 6;       // smallest rise over the eight samples of a blurred edge
    int32_t blur_boundary_step = 2;  // largest step at the boundary of a blurred edge
};

// Per-block counters (one byte per block). The caller owns the memory; each map must hold
// MapWidth x MapHeight bytes for its block size. Maps are rounded up so that partial blocks
// at the right and bottom edge have a counter of their own.
struct BlockMaps {
    uint8_t* luma = nullptr;   // 8 x 8 blocks
    uint8_t* cb = nullptr;     // 16 x 16 blocks
    uint8_t* cr = nullptr;     // 16 x 16 blocks
    uint8_t* blur = nullptr;   // 16 x 16 blocks
    int32_t luma_pitch = 0;    // bytes per map row
    int32_t chroma_pitch = 0;  // of the cb, cr and blur maps
};

inline int BlockMapWidth(int width, int block) { return (width + block - 1) / block; }
inline int BlockMapHeight(int height, int block) { return (height + block - 1) / block; }

struct BlockingSums {
    int64_t luma = 0;  // sums of the maps
    int64_t cb = 0;
    int64_t cr = 0;
    int64_t blur = 0;
};

// Fills the maps (zeroed first) from the 4:4:4 8-bit planes and gives their sums. Maps that
// are null are skipped; their sums stay 0.
BlockingSums MeasureBlockingBlurring(const PlaneView& y, const PlaneView& cb, const PlaneView& cr,
                                     const BlockingParams& p, const BlockMaps& maps);

// Columns 9 and 10 from the map sums and the picture size.
void BlockingBlurringColumns(const BlockingSums& s, int width, int height, int64_t* columns);
