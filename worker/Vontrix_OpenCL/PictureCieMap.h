// The CIE map of one picture measured as the stream's map is: the picture through the
// engine's own preprocessing (4:4:4, Y/R/G/B by the run's colour tables) and chromaticity
// count, so that a frame's map and the stream map of the same picture agree cell for cell.
#pragma once

#include <cstdint>
#include <vector>

#include "CpuGpuAnalyzer.h"

// kCieMapHeight rows of kCieMapWidth counts (each at most 250); empty when the picture's
// format cannot be analysed or the tables are missing.
std::vector<uint8_t> CieMapOfPicture(const EnginePicture& picture, const ColorLookupView& lookup);
