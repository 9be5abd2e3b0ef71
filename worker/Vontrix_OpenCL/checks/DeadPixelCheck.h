// Dead pixels: candidates stand out from a uniform surrounding (marked in the slot's map),
// and the list of a picture keeps those that stay steady over the last pictures.
#pragma once

#include <cstdint>

#include "PlaneView.h"
#include <vontrix/records.h>

struct DeadPixelSettings {
    int32_t complexity = 3;            // which neighbourhood tests (1..6)
    int32_t distance = 2;              // d: pixels to the compared neighbours (1..4)
    int32_t neighbour_deviation = 10;  // largest distance of a neighbour from their mean
    int32_t pixel_deviation = 15;      // the pixel must differ from the mean by more
    int32_t single_frame = 0;          // examine every picture, without the steadiness test
    // Examine every picture, with the steadiness test: a chunk's worker, whose own frame
    // numbers are not the project's, leaves to the merge which pictures the project examines.
    int32_t every_picture = 0;

    int interval() const { return single_frame || every_picture ? 1 : 2; }
    int steadyPictures() const { return single_frame ? 0 : 4; }
};

// The settings as the project gives them, out-of-range values replaced by the defaults.
DeadPixelSettings ClampDeadPixelSettings(DeadPixelSettings s);

constexpr uint8_t kDeadPixelMark = 250;       // a candidate in the map
constexpr uint8_t kDeadPixelCandidate = 220;  // map values above this are candidates
constexpr int kDeadPixelListed = 149;         // places a picture's list fills at most
constexpr int kDeadPixelSteadyLimit = 10;

// The neighbourhood tests of a complexity, in order: distance added, eight neighbours or four.
int DeadPixelTestsOf(int complexity, int32_t extra[3], bool eight[3]);

// 1 when pixel (x, y) of the luma plane stands out from its neighbours at distance d.
int DeadPixelNeighbourhood(const PlaneView& luma, int x, int y, int d, bool eight,
                           const DeadPixelSettings& s);

// Marks the candidates of the luma plane in the map (same size, bytes).
void DetectDeadPixels(const PlaneView& luma, uint8_t* map, int mapPitch,
                      const DeadPixelSettings& s);

// The record from the map. `pictures` holds the luma planes of this picture and the ones
// before it (steadiness pictures of them are read).
void ListDeadPixels(const uint8_t* map, int mapPitch, int width, int height,
                    const PlaneView* pictures, const DeadPixelSettings& s, DeadPixelRecord& r);
