/*
 * Turns one decoded picture into the image files that the mode bits of a request ask for.
 * vontrix_StoreFrame takes the process-wide lock, checks folder, prefix and picture, then runs the
 * frame, waveform, CIE and thumbnail steps in that order. A step first builds its file name, where
 * an empty name means no image, then converts to BGR through its converter in StoreState and hands
 * the pixels to SaveFrameImage; the CIE step saves a map instead. Each step runs inside guarded,
 * so one that throws a standard exception does not stop the next.
 */
#include "StoreFrame.h"

#include "BgrConversion.h"
#include "CieImage.h"
#include "Graticule.h"
#include "Waveform.h"

#include <vontrix/records.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <new>

#include <sys/stat.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vontrix::worker {

namespace {

constexpr int kThumbWidth = 152, kThumbHeight = 104;  // pixels, when the request gives no size

// Output pictures and scalers live for the process; one store at a time uses them.
struct StoreState {
    // Held by vontrix_StoreFrame from before the first check until it returns. Saving reads the
    // pixels straight from a converter after convert, so the lock has to cover the file writing as
    // well as the scaling.
    std::mutex lock;
    BgrConverter frame, thumb, wave;
};

// The local static is built on the first call, and the language makes that construction
// thread-safe, so the lock exists before two threads can compete for it.
StoreState& state() {
    static StoreState s;
    return s;
}

// Length in UTF-16 units of a UTF-8 text, as the wide names are counted.
size_t utf16Length(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text) {
        // Continuation bytes (10xxxxxx) add nothing. A two-byte letter therefore counts 1, and a
        // four-byte character counts 1 here and 1 more on the next line, which makes 2.
        if ((c & 0xC0) != 0x80) ++n;  // a sequence starts
        if ((c & 0xF8) == 0xF0) ++n;  // four-byte sequences need a surrogate pair
    }
    return n;
}

// Folder + prefix + suffix, or empty (logged) when it would exceed the name limit.
std::string imageName(const std::string& folder, const std::string& prefix,
                      const std::string& suffix) {
    std::string name = folder + prefix + suffix;
    // The limit covers the whole path, folder included: 255 units pass, 256 are refused. Callers
    // take the empty result as the sign to skip the image.
    if (utf16Length(name) > kMaxFrameImageNameChars) {
        FrameImageLog("vontrix_StoreFrame: file name longer than %zu characters, not written: %s",
                      kMaxFrameImageNameChars, name.c_str());
        return {};
    }
    return name;
}

// Sizes set and every plane of the format present; the scaler reads at most three planes.
bool pictureUsable(const FrameImageSource& p) {
    // The count is negative for an unknown format, which the test below refuses along with formats
    // of four planes. Strides must be positive, so bottom-up pictures are refused too.
    const int planes = av_pix_fmt_count_planes(p.format);
    if (p.width <= 0 || p.height <= 0 || planes < 1 || planes > 3) return false;
    for (int i = 0; i < planes; ++i)
        if (!p.plane[i] || p.stride[i] <= 0) return false;
    return true;
}

// Any failure of stat counts as absent, not just a missing file, and the caller then goes on to
// write the image.
bool fileExists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// Converts the whole picture to BGR at the given size and saves it.
void storeScaled(BgrConverter& converter, const FrameImageSource& p, ImageSize size,
                 const std::string& name, const char* tag, int format) {
    // Colour matrix and range come from the stream. On failure no file is touched, and the tag in
    // the message tells the frame image from the thumbnail.
    if (!converter.convert(p.plane, p.stride, p.width, p.height, p.format, size.width, size.height,
                           p.color_space, p.full_range)) {
        fprintf(stderr, "%s\nin_width = %d\nin_height = %d\n", tag, p.width, p.height);
        fprintf(stderr, "Cannot initialize the conversion context\n");
        return;
    }
    SaveFrameImage(converter.data(), converter.stride(), converter.width(), converter.height(),
                   name, format);
}

// Plots the four panels, joins them into one 4:4:4 picture, lays the scale lines over it and
// converts the result at its own size, so no scaling blurs the traces.
void storeWaveform(BgrConverter& converter, const FrameImageSource& p, const std::string& name,
                   int format) {
    // This test, together with pictureUsable in the caller, covers every reason for which
    // RenderWaveform returns false. That is why the four results below are not looked at; a new
    // failure case there would need a check here, as ComposeWaveforms reads the pictures
    // regardless.
    if (!WaveformSupports(p.format)) {
        FrameImageLog("vontrix_StoreFrame: no waveform for pixel format %d", int(p.format));
        return;
    }
    WavePicture luma, cb, cr, scope, composite;
    RenderWaveform(p, kWaveLuma, luma);
    RenderWaveform(p, kWaveCb, cb);
    RenderWaveform(p, kWaveCr, cr);
    RenderWaveform(p, kWaveScope, scope);
    ComposeWaveforms(luma, cb, cr, scope, composite);
    // Has to follow the composing, which clears the composite. The source picture's size picks the
    // scale, not the 1200 x 300 of the composite.
    AddGraticule(composite, GraticuleLuma(UseHdGraticule(p.width, p.height)));
    const uint8_t* planes[3] = {composite.plane[0].data(), composite.plane[1].data(),
                                composite.plane[2].data()};
    // WavePicture rows have no padding, so the stride equals the width.
    const int strides[3] = {kWaveImageWidth, kWaveImageWidth, kWaveImageWidth};
    if (!converter.convert(planes, strides, kWaveImageWidth, kWaveRows, AV_PIX_FMT_YUV444P,
                           kWaveImageWidth, kWaveRows)) {
        fprintf(stderr, "Cannot initialize the conversion context\n");
        return;
    }
    SaveFrameImage(converter.data(), converter.stride(), converter.width(), converter.height(),
                   name, format);
}

// Runs one image's step; a failed allocation leaves that image unwritten and the store goes on.
template <typename Step>
void guarded(const char* what, Step step) {
    // bad_alloc derives from std::exception and must be caught first to get its own message.
    // Anything not derived from std::exception passes through to the caller's catch-all, which
    // ends the remaining images as well.
    try {
        step();
    } catch (const std::bad_alloc&) {
        FrameImageLog("vontrix_StoreFrame: out of memory for the %s image", what);
    } catch (const std::exception& e) {
        FrameImageLog("vontrix_StoreFrame: %s image failed: %s", what, e.what());
    }
}

}  // namespace

ImageSize ThumbnailSize(const FrameStoreRequest& request) {
    // Clearing the low bits rounds down: 325 x 183 becomes 320 x 180. If just one side is
    // positive, the request's size is ignored as a whole.
    if (request.width > 0 && request.height > 0) return {request.width & ~7, request.height & ~3};
    return {kThumbWidth, kThumbHeight};
}

int FrameImageFormatOf(uint32_t mode) {
    // JPEG wins when both bits are set, as the library names the file ".jpg" then.
    if (mode & VONTRIX_STORE_JPEG) return kFrameImageJpeg;
    if (mode & VONTRIX_STORE_PNG) return kFrameImagePng;
    return kFrameImageBmp;
}

std::string FrameImageSuffix(FrameImageKind kind, int64_t frame_number, uint32_t mode,
                             bool full_mode) {
    // Indexed by the result of FrameImageFormatOf, so the order must match the values of the
    // kFrameImage constants.
    static const char* const kExtensions[] = {".bmp", ".jpg", ".png"};
    const char* ext = kExtensions[FrameImageFormatOf(mode)];
    // Must be dealt with before kKinds is indexed, because that table has no entry for StreamCie.
    if (kind == FrameImageKind::StreamCie)
        return full_mode ? std::string() : "_Cie" + std::string(ext);
    if (full_mode) {
        if (kind == FrameImageKind::Wave || kind == FrameImageKind::Cie) return {};
        return std::string(kind == FrameImageKind::Frame ? "_Full" : "_Thumb") + ext;
    }
    // In the order of FrameImageKind, whose value is the index; a kind inserted there needs its
    // entry at the same place here.
    static const char* const kKinds[] = {"_Frame", "_Thumb", "_Wave", "_Cie"};
    char number[32];
    // Zero padding to 16 digits makes names sort by frame number. Longer numbers are not cut: the
    // underscore, a 64-bit value with its sign and the terminator take at most 22 of the 32 bytes.
    snprintf(number, sizeof number, "_%016" PRId64, frame_number);
    return std::string(number) + kKinds[int(kind)] + ext;
}

int vontrix_StoreFrame(const FrameImageSource& picture, int64_t frame_number,
                       const FrameStoreRequest& request, const std::string& output_folder,
                       const std::string& name_prefix, bool full_mode) {
    StoreState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        const uint32_t mode = request.mode;
        // The prefix is a bare file-name start: nothing may lead out of the output folder.
        if (output_folder.empty() || name_prefix.find('/') != std::string::npos ||
            name_prefix.find("..") != std::string::npos ||
            name_prefix.find('\0') != std::string::npos) {
            // A NUL in the prefix would end the path early at c_str() and lose the number and
            // extension. The test for two dots is a plain search, so a prefix such as "a..b" is
            // refused as well.
            FrameImageLog("vontrix_StoreFrame: refused folder \"%s\" / name \"%s\"",
                          output_folder.c_str(), name_prefix.c_str());
            return 1;
        }
        if (!pictureUsable(picture)) {
            FrameImageLog("vontrix_StoreFrame: no picture for frame %" PRId64, frame_number);
            return 1;
        }
        const std::string folder =
            output_folder.back() == '/' ? output_folder : output_folder + "/";
        const int format = FrameImageFormatOf(mode);
        // Passes on an empty suffix unchanged; otherwise the bare folder and prefix would come
        // back as a name and be written to.
        auto nameOf = [&](FrameImageKind kind) {
            const std::string suffix = FrameImageSuffix(kind, frame_number, mode, full_mode);
            return suffix.empty() ? suffix : imageName(folder, name_prefix, suffix);
        };

        if (mode & VONTRIX_STORE_FRAME) {
            guarded("frame", [&] {
                const std::string name = nameOf(FrameImageKind::Frame);
                // Tested before the conversion, so a repeated store of frame 42 costs no scaling.
                // Full-mode names carry no frame number, and a later frame has to replace the file
                // there.
                if (name.empty() || (!full_mode && fileExists(name))) return;
                storeScaled(s.frame, picture, {picture.width, picture.height}, name,
                            "szFilenameFull", format);
            });
        }
        if (mode & VONTRIX_STORE_WAVE) {
            guarded("waveform", [&] {
                const std::string name = nameOf(FrameImageKind::Wave);
                if (name.empty()) return;
                storeWaveform(s.wave, picture, name, format);
            });
        }
        if (mode & (VONTRIX_STORE_CIE_FRAME | VONTRIX_STORE_CIE_STREAM)) {
            guarded("CIE", [&] {
                // When both CIE bits are set, only the stream's image is made.
                const bool stream = mode & VONTRIX_STORE_CIE_STREAM;
                const std::string name =
                    nameOf(stream ? FrameImageKind::StreamCie : FrameImageKind::Cie);
                if (name.empty()) return;
                const std::vector<uint8_t> map =
                    stream ? CieStreamMapOfRun() : FrameCieMap(picture);
                // Reported rather than saved, as an empty map has nothing to draw.
                if (map.empty()) {
                    FrameImageLog("vontrix_StoreFrame: no CIE map of the stream, not written");
                    return;
                }
                SaveCieImage(map, mode, stream, name);
            });
        }
        if (mode & VONTRIX_STORE_THUMB) {
            guarded("thumbnail", [&] {
                const std::string name = nameOf(FrameImageKind::Thumb);
                if (name.empty()) return;
                storeScaled(s.thumb, picture, ThumbnailSize(request), name, "szFilenameThumb",
                            format);
            });
        }
    } catch (...) {
        // Reached by exceptions outside the guarded steps, such as a failed allocation for the
        // folder string, and by those guarded does not catch. Images already saved stay.
        FrameImageLog("vontrix_StoreFrame: store of frame %" PRId64 " failed", frame_number);
    }
    // The same value as for refused input, so a caller cannot learn from it whether anything was
    // written; the log tells.
    return 1;
}

}  // namespace vontrix::worker
