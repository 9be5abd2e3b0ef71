/*
 * Turns the project's raw picture record into demuxer options, because raw video has no header to
 * tell size, format or rate. It also works out the bytes of one picture, which the reading thread
 * uses as its I/O buffer size.
 */
#include "RawInput.h"

#include <cstdio>

int SetRawCodecInputParameter(WorkerDecoder* d, InputState* is, AVDictionary** opts) {
    WorkerLog("-> SetRawCodecInputParameter");
    const VontrixRawInputParameter& raw = d->raw_input;
    const char* format = nullptr;
    // Computed in 64 bits so that the limit test below sees the true size. For 1920x1080, yuv420p
    // gives 2073600 * 3 / 2 = 3110400 bytes and uyvy422 gives 4147200.
    int64_t bytes = static_cast<int64_t>(raw.raw_width) * raw.raw_height;
    switch (raw.raw_pixel_format) {
        case 0:
            format = "yuv420p";
            bytes = bytes * 3 / 2;
            break;
        case 4:
            format = "yuv422p";
            bytes *= 2;
            break;
        case 17:
            format = "uyvy422";
            bytes *= 2;
            break;
        default:
            break;
    }
    if (format == nullptr || raw.raw_width <= 0 || raw.raw_height <= 0 || bytes > INT32_MAX) {
        WorkerLog("SetRawCodecInputParameter: no raw picture of %dx%d, pixel format %d",
                  raw.raw_width, raw.raw_height, raw.raw_pixel_format);
        return AVERROR(EINVAL);
    }
    is->iformat = av_find_input_format("rawvideo");
    WorkerLog("av_find_input_format(rawvideo): %s", is->iformat ? "found" : "missing");
    if (!is->iformat) return AVERROR_DEMUXER_NOT_FOUND;
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", raw.raw_width, raw.raw_height);
    int ret = av_dict_set(opts, "video_size", text, 0);
    WorkerLog("av_dict_set(video_size, %s): %d", text, ret);
    if (ret < 0) return ret;
    ret = av_dict_set(opts, "pixel_format", format, 0);
    WorkerLog("av_dict_set(pixel_format, %s): %d", format, ret);
    if (ret < 0) return ret;
    // Stored after size and pixel format were accepted, so a failure up to here leaves the earlier
    // value.
    d->vontrix.raw_frame_bytes = static_cast<int>(bytes);
    std::snprintf(text, sizeof text, "%d", raw.raw_frame_rate);
    ret = av_dict_set(opts, "framerate", text, 0);
    WorkerLog("av_dict_set(framerate, %s): %d", text, ret);
    return ret;
}
