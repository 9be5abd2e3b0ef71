// The worker's frame store: writes the images a store request asks for (frame, thumbnail,
// waveform) of one decoded picture into the project's output folder, under the names the
// library looks for.
#pragma once

#include "FrameImageFile.h"
#include "FrameImageLog.h"

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vontrix::worker {

// The mode bits are VontrixFrameStoreMode in api/include/vontrix/records.h.
struct FrameStoreRequest {
    uint32_t mode = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// A decoded picture as the analysis holds it: planar YUV, 8-bit (AV_PIX_FMT_YUV420P/422P/444P)
// or 10/12-bit little-endian (YUV420P10/422P10/444P10, ...12); plane[1], plane[2] chroma.
struct FrameImageSource {
    const uint8_t* plane[3] = {};
    int stride[3] = {};  // bytes per line
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED;  // the stream's colour matrix
    bool full_range = false;                           // samples use the full code range
};

// Writes the images the request asks for into output_folder (ends with '/') named
// name_prefix + "_%016" PRId64 + "_Frame|_Thumb|_Wave|_Cie" + ".jpg|.png|.bmp" (the stream's
// CIE image: name_prefix + "_Cie.ext"), or in full mode
// name_prefix + "_Full.ext" / "_Thumb.ext". The frame image is written only when no file of
// that name exists yet (full mode: always). Stores are serialised inside (process-wide
// pictures). Images that fail are logged and skipped. Returns 1.
int vontrix_StoreFrame(const FrameImageSource& picture, int64_t frame_number,
                       const FrameStoreRequest& request, const std::string& output_folder,
                       const std::string& name_prefix, bool full_mode);

// Longest image path written, in UTF-16 units; longer names are refused.
inline constexpr size_t kMaxFrameImageNameChars = 255;

struct ImageSize {
    int width = 0, height = 0;
};

// Thumbnail size of a request: 152 x 104 unless both are above 0, then the width rounded down
// to a multiple of 8 and the height to a multiple of 4.
ImageSize ThumbnailSize(const FrameStoreRequest& request);

// Encoder of a mode (FrameImageFormat): JPEG when its bit is set, else PNG, else BMP.
int FrameImageFormatOf(uint32_t mode);

enum class FrameImageKind { Frame, Thumb, Wave, Cie, StreamCie };

// File name after the prefix, e.g. "_0000000000000042_Thumb.jpg" or, in full mode,
// "_Thumb.jpg"; the stream's CIE image is "_Cie.jpg". Empty when the image has no name in
// that mode (waveform and CIE images in full mode).
std::string FrameImageSuffix(FrameImageKind kind, int64_t frame_number, uint32_t mode,
                             bool full_mode);

}  // namespace vontrix::worker
