/*
 * Registers a callback that turns one frame image into a CIE map, using the run's colour tables
 * for the depth of its pixel format.
 */
#include "FrameCieMeasure.h"

#include "CieImage.h"
#include "ColorLookupOf.h"
#include "PictureCieMap.h"
#include "RunColorTables.h"
#include "WorkerDecoder.h"

void use_run_tables_for_frame_cie(WorkerDecoder* d) {
    // The callback keeps d, so d must outlive it.
    vontrix::worker::SetCieFrameMapSource([d](const vontrix::worker::FrameImageSource& p) {
        EnginePicture picture;
        picture.pixel_format = p.format;
        picture.width = p.width;
        picture.height = p.height;
        for (int i = 0; i < 3; ++i) {
            picture.planes[i] = p.plane[i];
            picture.pitches[i] = p.stride[i];
        }
        const int depth = VqaDepthOfPixelFormat(p.format);
        // Depth 0 gives an empty map before any table is looked up.
        if (depth == 0) return std::vector<uint8_t>{};
        if (!vontrix::worker::RunColorTables(depth).is_initialised)
            vontrix::worker::InitColorMatricesFromSettings(d, depth);
        return CieMapOfPicture(picture, ColorLookupOf(vontrix::worker::RunColorTables(depth)));
    });
}
