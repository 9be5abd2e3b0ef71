// The background of the waveform image: four 300 x 300 panels (luma level, Cb level, Cr level,
// vectorscope) with their scale lines, as a luma plane that is added to the plotted traces.
#pragma once

#include <cstdint>

namespace vontrix::worker {

inline constexpr int kGraticuleWidth = 1200;  // pixels, four panels side by side
inline constexpr int kGraticuleHeight = 300;  // rows
inline constexpr int kGraticulePanel = 300;   // pixels per panel side

// The high-definition graticule (BT.709 colour targets) serves pictures wider than 1000 and
// higher than 700 pixels; the standard one (BT.601 targets) all others.
bool UseHdGraticule(int width, int height);

// Luma plane of the graticule, kGraticuleWidth x kGraticuleHeight bytes, made on first use.
const uint8_t* GraticuleLuma(bool hd);

}  // namespace vontrix::worker
