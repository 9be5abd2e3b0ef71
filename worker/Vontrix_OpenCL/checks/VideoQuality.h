// Picture Quality Score, 1 (bad) to 100 (good), from Blockiness and Blurriness.
#pragma once

#include <cstdint>

// `h264` is set for pictures of H.264 streams, whose blockiness is often 0 after the
// in-loop filter; their blur then stands for it.
int64_t PictureQualityScore(int64_t blockiness, int64_t blurriness, bool h264);
