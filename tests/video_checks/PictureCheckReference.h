// Straightforward versions of the picture checks (line errors, interlacing, field order,
// gamut, test pattern, blanking, DV, Digital Betacam, DCT noise and the block DCT), written
// pixel by pixel in the walk order of their definitions. The engine's fast code must give
// the same values bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "checks/PlaneView.h"

struct RefLineColumns {
    int64_t luma_line = 0, chroma_line = 0, interlacing = 0;
};
RefLineColumns RefLineErrors(const PlaneView& y, const PlaneView& cb, const PlaneView& cr,
                             int lineOffset, bool interlace, bool lumaLines);
int64_t RefFieldOrder(const PlaneView& current, const PlaneView& previous);

int64_t RefGamutError(const PlaneView planes[4], int bitDepth);

struct RefPatternColumns {
    int64_t test_pattern = 0, color_frames = 0;
};
RefPatternColumns RefTestPattern(const PlaneView planes[4], int bitDepth, int lineOffset);

struct RefBlanking {
    int64_t top = 0, bottom = 0, left = 0, right = 0;
};
RefBlanking RefBlankingCounts(const PlaneView& y, int blackLevel);

int64_t RefDvArtifacts(const PlaneView& y);
int64_t RefDigiBetaErrors(const PlaneView& y);

struct RefNoise {
    int64_t noise = 0, reserved6 = 0;
};
RefNoise RefDctNoise(const PlaneView& dct);

// Coefficient magnitudes of every 8 x 8 block through the plain per-block transform.
std::vector<uint8_t> RefDctPicture(const PlaneView& y);
