// HDR MaxFALL (45) and MaxCLL (46): frame-average and peak light level of a picture in
// hundredths of cd/m2, from its Y/R/G/B planes and the stream's light level per code value,
// with the per-picture HDR frame statistics that the stream statistics collect.
#pragma once

#include <cstdint>

#include "PlaneView.h"
#include <vontrix/records.h>

// Code value to light level, as the stream's colour set-up gives it.
struct LightLevelTable {
    const float* nits = nullptr;  // cd/m2 per code value
    int32_t entries = 0;
    int32_t black = 16;  // code of black and of white of the video range
    int32_t white = 235;
    float normalized(int code) const {
        return white == black ? 0.0f : float(double(code - black) / double(white - black));
    }
    float level(int code) const { return code >= 0 && code < entries ? nits[code] : 0.0f; }
    // The largest code below white whose light level is at most `average`; 0 when even
    // code 0 is brighter.
    int32_t codeOf(double average) const;
};

// Statistics of one picture over the measured region.
struct HdrPictureStatistics {
    int32_t max_y = -1, max_y_x = 0, max_y_y = 0;        // brightest luma code and its place
    int32_t max_rgb = -1, max_rgb_x = 0, max_rgb_y = 0;  // brightest max(R, G, B)
    // Light-level sums in double: a full HD picture at 100 cd/m2 must sum exactly.
    double sum_y = 0, sum_rgb = 0;
    int64_t pixels = 0;
};

// Rows left out at top and bottom, columns at left and right (letter and pillar box bars).
struct HdrMargins {
    int rows = 0;
    int columns = 0;
};

// Bars from the blanking columns: the smaller bar of each pair when the box is found, none
// when it covers more than 30 % of the picture.
HdrMargins HdrMarginsOf(const int64_t* columns, int width, int height);

// y, r, g, b: the four planes at one depth.
HdrPictureStatistics MeasureHdrPicture(const PlaneView& y, const PlaneView& r, const PlaneView& g,
                                       const PlaneView& b, const HdrMargins& margins,
                                       const LightLevelTable& table);

struct HdrPictureColumns {
    int64_t max_fall = 0;  // column 45
    int64_t max_cll = 0;   // column 46
};

// Columns 45 and 46 (luma measures with the Y-channel settings, else max(R, G, B)), and the
// frame statistics in the stream record's light-group layout.
HdrPictureColumns HdrColumnsOf(const HdrPictureStatistics& s, const LightLevelTable& table,
                               bool yForMaxFall, bool yForMaxCll,
                               VontrixHdrStreamResults& frameStatistics);

// The frame statistics live in the result's measures from 0 on.
inline constexpr int kVqaHdrMeasures = int(sizeof(VontrixHdrStreamResults) / sizeof(int64_t));
static_assert(sizeof(VontrixHdrStreamResults) % sizeof(int64_t) == 0);
