// The engine's view of the worker's colour tables. A template, so that the engine does not
// depend on the library that builds them: any tables with these members will do.
#pragma once

#include <cstddef>

#include "CpuGpuAnalyzer.h"

template <typename Tables>
ColorLookupView ColorLookupOf(const Tables& t) {
    ColorLookupView v;
    if (!t.is_initialised) return v;
    v.red_offset_by_cr = t.cr.data();
    v.blue_offset_by_cb = t.cb.data();
    v.green_weight_by_y = t.a.data();
    v.green_weight_by_r = t.b.data();
    v.green_weight_by_b = t.c.data();
    v.entries = t.video_range;
    for (size_t i = 0; i < 9; ++i) v.xyz[i] = t.xyz[i].data();
    v.luminance = t.luminance.data();
    v.luminance_entries = int32_t(t.luminance.size());
    v.black_code = t.black_level;
    v.white_code = t.white_level;
    v.maxfall_from_y = t.maxfall_flag == 0;  // the tables' flags are 0 for the luma channel
    v.maxcll_from_y = t.maxcll_flag == 0;
    return v;
}
