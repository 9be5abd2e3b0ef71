// CIE 1931 chromaticity images: the counts of a CIE map (how often each xy cell occurred in a
// frame or in the whole stream) drawn over the chromaticity diagram with the BT.2020, DCI-P3
// and BT.709 gamut triangles. The diagram is computed here, once: the spectral locus from the
// CIE 1931 colour matching functions, its inside coloured by chromaticity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StoreFrame.h"

namespace vontrix::worker {

inline constexpr int kCieImageWidth = 800;   // columns: x = column / 1000
inline constexpr int kCieImageHeight = 900;  // rows: y = (899 - row) / 1000
inline constexpr int kCieMarkLimit = 250;    // highest count of a map cell

// Planar 8-bit 4:4:4 picture of kCieImageWidth x kCieImageHeight.
struct CiePlanes {
    std::vector<uint8_t> y, u, v;
};

// The diagram background, made on first use.
const CiePlanes& CieDiagram();

// Row and column of a chromaticity in the map and the images.
inline int CieColumn(double x) { return int(x * 1000.0 + 0.5); }
inline int CieRow(double y) { return kCieImageHeight - 1 - int(y * 1000.0 + 0.5); }

// Spectral locus point of a wavelength (nm), from the CIE 1931 2-degree observer.
void SpectralChromaticity(double nm, double* x, double* y);

// Draws a map (kCieImageWidth x kCieImageHeight counts, row by row) over the diagram as the
// mode asks: VONTRIX_STORE_CIE_MARKING (counted cells bright in the diagram's colour, the rest
// dark but for the lines), VONTRIX_STORE_CIE_MARKING_BLACK (the same on black), or plainly
// (a frame's counts as brightness, the stream's cells black on the coloured diagram).
CiePlanes RenderCieImage(const std::vector<uint8_t>& map, uint32_t mode, bool stream);

// A frame's map from its own picture: by the run's measure when one is set (below), so that
// it agrees with the stream map; else each pixel's chromaticity after the picture's colour
// matrix, BT.709 or BT.2020 primaries and transfer. Counts up to kCieMarkLimit.
std::vector<uint8_t> FrameCieMap(const FrameImageSource& picture);

// The run's measure of a frame's map (the checks' colour tables); an empty map from it means
// the picture is measured by the plain rule above.
using CieFrameMapSource = std::function<std::vector<uint8_t>(const FrameImageSource&)>;
void SetCieFrameMapSource(CieFrameMapSource source);

// Renders and saves the image; 0, or -1 when it was not written.
int SaveCieImage(const std::vector<uint8_t>& map, uint32_t mode, bool stream,
                 const std::string& name);

// Where the stream's map comes from (the worker's checks); without one, no stream image.
using CieStreamMapSource = std::function<std::vector<uint8_t>()>;
void SetCieStreamMapSource(CieStreamMapSource source);
std::vector<uint8_t> CieStreamMapOfRun();

}  // namespace vontrix::worker
