// Pictures for the frame-image tests: raw frames made by ffmpeg, and flat pictures.
#pragma once

#include "StoreFrame.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace fit {

// A planar picture owning its bytes.
struct OwnedPicture {
    // Backing store for the plane pointers in src. Resizing it after attach can leave them
    // dangling; moving the struct is fine, since a moved vector keeps its buffer.
    std::vector<uint8_t> bytes;
    vontrix::worker::FrameImageSource src;
};

// Points src into p.bytes, which must already have its final size. Alignment 1 means rows without
// padding: for 320x240 YUV420P the planes start at 0, 76800 and 96000, with strides 320, 160 and
// 160.
inline void attach(OwnedPicture& p, int w, int h, AVPixelFormat f) {
    uint8_t* data[4];
    int lines[4];
    av_image_fill_arrays(data, lines, p.bytes.data(), f, w, h, 1);
    for (int i = 0; i < 3; ++i) {
        p.src.plane[i] = data[i];
        p.src.stride[i] = lines[i];
    }
    p.src.width = w;
    p.src.height = h;
    p.src.format = f;
}

// Frame `frame` of ffmpeg's testsrc2 pattern as raw planar samples.
inline OwnedPicture testsrc(int w, int h, AVPixelFormat f, int frame = 0) {
    // Size, format and frame number all go into the file name, so different pictures never share a
    // raw file.
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string fmt = av_get_pix_fmt_name(f);
    const vt::fs::path raw =
        vt::makeMedia("testsrc2_" + size + "_" + fmt + "_" + std::to_string(frame) + ".yuv",
                      "-f lavfi -i testsrc2=size=" + size + ":rate=25 -vf trim=start_frame=" +
                          std::to_string(frame) + " -frames:v 1 -pix_fmt " + fmt + " -f rawvideo");
    OwnedPicture p;
    const std::string bytes = vt::readFile(raw);
    p.bytes.assign(bytes.begin(), bytes.end());
    EXPECT_EQ(p.bytes.size(), size_t(av_image_get_buffer_size(f, w, h, 1))) << raw;
    // The check above does not stop the test, so the buffer is brought to the full size anyway;
    // the planes set by attach then stay inside it.
    p.bytes.resize(size_t(av_image_get_buffer_size(f, w, h, 1)));
    attach(p, w, h, f);
    return p;
}

// Every luma sample y, every chroma sample c (in the format's own bit depth).
inline OwnedPicture flat(int w, int h, AVPixelFormat f, unsigned y, unsigned c) {
    OwnedPicture p;
    p.bytes.resize(size_t(av_image_get_buffer_size(f, w, h, 1)));
    attach(p, w, h, f);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    const int bytes = d->comp[0].depth > 8 ? 2 : 1;
    for (int c_i = 0; c_i < 3; ++c_i) {
        // Chroma sizes round up, so an odd width keeps its last column: 101 halves to 51.
        const int pw = c_i ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
        const int ph = c_i ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
        const unsigned v = c_i ? c : y;
        for (int r = 0; r < ph; ++r) {
            uint8_t* row = const_cast<uint8_t*>(p.src.plane[c_i]) + size_t(r) * p.src.stride[c_i];
            for (int x = 0; x < pw; ++x) {
                if (bytes == 1)
                    row[x] = uint8_t(v);
                else {
                    // Low byte first, as the little-endian deep formats need: 400 is 0x0190 and is
                    // stored as 90 01.
                    row[2 * x] = uint8_t(v & 0xFF);
                    row[2 * x + 1] = uint8_t(v >> 8);
                }
            }
        }
    }
    return p;
}

// A file that cannot be read gives a null QImage, whose size is 0x0, so the callers' size checks
// fail.
inline QImage readImage(const vt::fs::path& file) {
    return QImage(QString::fromStdString(file.string()));
}

// "codec,width,height" of a picture file as ffprobe sees it.
inline std::string probe(const vt::fs::path& file) {
    vt::CommandResult r = vt::run(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,width,height -of csv=p=0 " +
        vt::shellQuote(file.string()));
    // ffprobe ends its line with a newline, which would break the comparison with
    // "mjpeg,1920,1080".
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r'))
        r.output.pop_back();
    return r.output;
}

inline std::vector<std::string> listFolder(const vt::fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : vt::fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fit
