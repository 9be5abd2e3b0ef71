// Still Images (44): how close the picture is to each of up to 8 reference still images,
// scored 0..100 on their DC images and packed one byte per reference (reference 0 in the
// most significant byte).
#pragma once

#include <cstdint>
#include <vector>

#include "PlaneView.h"

constexpr int kStillImageReferences = 8;

// A reference still image: its DC image (Y, Cb, Cr) in the stream's DC geometry.
struct StillImageReference {
    bool loaded = false;
    int32_t width = 0;  // DC blocks
    int32_t height = 0;
    std::vector<uint8_t> dc[3];
};

// A reference as the loader hands it over: full-size 8-bit planes at the stream's size.
struct StillImagePlanes {
    bool loaded = false;
    std::vector<uint8_t> y, cb, cr;  // width x height samples each
};

// Score of the distance index D (0..99): 100 for identical DC images, 0 from 34 on.
int StillImageScore(int distanceIndex);

// D of a picture's DC image against a reference's: the fourth root of the mean fourth power
// of the differences of the three planes, over every DC row but the last two.
int StillImageDistance(const PlaneView* picture, const StillImageReference& ref);

// Column 44 from the scores of `count` references (absent ones score 0).
int64_t PackStillImageScores(const int* scores, int count);
