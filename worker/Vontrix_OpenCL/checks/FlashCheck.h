// Flash/Strobe Artifacts (17) and the PSE flag word (36), picture method: a picture that
// becomes much brighter or redder and returns within a few pictures, and regular stripe
// patterns, found on the DC images of this picture and the three before it.
#pragma once

#include <cstdint>

#include "PlaneView.h"
#include "PseLuminanceTables.h"

constexpr int kFlashWindow = 4;  // this picture and the three before it

// DC planes (Y, Cb, Cr) of one window position; empty when the picture is not there.
struct FlashPicture {
    PlaneView y, cb, cr;
    bool present() const { return !y.empty() && !cb.empty() && !cr.empty(); }
};

// One comparison of pictures a and b (b the later state).
struct FlashTransition {
    int flags = 0;          // 1: b brighter or redder over enough area, 2: darker or less red
    int64_t rise_mean = 0;  // mean change of the brighter blocks, % of the table's code 235
    int64_t fall_mean = 0;  // the same for the darker blocks
};

struct FlashParams {
    bool hdr = false;                              // the HDR form
    const PseLuminanceTable* hdr_table = nullptr;  // B (PQ) or C (HLG) for the HDR form
    bool red_and_stripes = false;                  // PSE picture method: red and stripe tests too
};

struct FlashResult {
    int32_t flags = 0;        // PSE flag word (bits of FlashClass.h)
    int64_t mean_change = 0;  // o: the flash's mean change
};

// The luminance comparison with the given threshold (cd/m2) and area (%). `low` selects the
// low-threshold form (its own shares, and table A in the HDR form).
FlashTransition CompareLuminance(const FlashPicture& a, const FlashPicture& b, const FlashParams& p,
                                 double threshold, int area, bool low);
// The red comparison: blocks that turn into saturated red, or out of it.
FlashTransition CompareRed(const FlashPicture& a, const FlashPicture& b, bool hdr);
// Stripe bits (16, 32, 64) of a DC luma plane.
int32_t StripeBits(const PlaneView& dcLuma);

// The picture method over the window (position 0 this picture).
FlashResult MeasureFlash(const FlashPicture* window, const FlashParams& p);

// Column 17 from the mean change, column 36 from the flags.
int64_t FlashColumn(int64_t meanChange);
int64_t PseFlagColumn(int32_t flags);
