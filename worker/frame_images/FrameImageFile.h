// Writing one stored frame image: a BMP under a temporary name, re-encoded to JPEG or PNG when
// asked, then moved over the final name so that a reader never sees a half-written file.
#pragma once

#include <cstdint>
#include <string>

namespace vontrix::worker {

// Encoders of SaveFrameImage.
enum FrameImageFormat { kFrameImageBmp = 0, kFrameImageJpeg = 1, kFrameImagePng = 2 };

// Writes a 24-bit BGR picture (rows top-down, `stride` bytes apart) to final_name;
// format 0 BMP, 1 JPEG, 2 PNG. The temporary file is final_name without its 4-character
// extension. Rows are padded with black to a multiple of 8 pixels. 0, or -1 (logged, and
// no file left behind).
int SaveFrameImage(const uint8_t* bgr, int stride, int width, int height,
                   const std::string& final_name, int format);

}  // namespace vontrix::worker
