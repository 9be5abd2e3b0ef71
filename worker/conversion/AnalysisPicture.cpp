/*
 * Turns each decoded frame into planar YUV pictures of the same size, held in one entry: an 8-bit
 * picture for every frame and a 10- or 12-bit one when the source is deeper than 8 bits.
 * toAnalysis must succeed before toDeep on the same entry, because toDeep takes its chroma layout
 * from the 8-bit picture and, for shallow sources, copies its description. Both size the target,
 * then copy or convert into it, then record planes, strides and colour facts in an info struct.
 * checkedPicture later picks the info matching the entry's bit depth. The zeroed sample buffers
 * are managed separately but freed with the entry.
 */
#include "AnalysisPicture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vontrix::worker {
namespace {

// Both callers give the target the frame's own width and height, so this filter only matters where
// chroma is resampled, and it picks existing samples instead of blending neighbours.
constexpr int kPointSampling = SWS_POINT;  // flag 16

// The info borrows the planes of p, so it holds only until p is released or reallocated.
void describe(const PlanarPicture& p, int bit_depth, AnalysisPictureInfo& info) {
    info.plane[0] = p.data[0];
    info.plane[1] = p.data[1];
    info.plane[2] = p.data[2];
    info.luma_stride = p.linesize[0];
    info.chroma_stride = p.linesize[1];
    info.width = p.width;
    info.height = p.height;
    info.format = p.format;
    info.bit_depth = bit_depth;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.format);
    int code = kChromaOther;
    if (d && d->nb_components >= 3 && !(d->flags & AV_PIX_FMT_FLAG_RGB)) {
        if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)
            code = kChroma420;
        else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
            code = kChroma422;
        else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0)
            code = kChroma444;
    }
    info.chroma_format = code;
    // Chroma sizes round up, so an odd edge keeps its last sample: a 4:2:0 picture 1921 wide has
    // chroma 961 wide.
    if (code != kChromaOther) {
        info.chroma_width = AV_CEIL_RSHIFT(p.width, d->log2_chroma_w);
        info.chroma_height = AV_CEIL_RSHIFT(p.height, d->log2_chroma_h);
        info.ready = 1;
    }
}

// Full-range "J" formats hold their samples exactly as the plain format of the same layout.
AVPixelFormat samplesFormatOf(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        default:
            return f;
    }
}

// The source's colour matrix and range travel with its analysis picture (stored images).
void noteColours(const AVFrame* frame, AnalysisPictureInfo& info) {
    info.color_space = frame->colorspace;
    info.full_range = isFullRangeFrame(frame);
}

// The target must already be allocated. The scaler is passed by reference because the cached
// context may be freed and replaced by another.
int convert(SwsContext*& scaler, const AVFrame* frame, PlanarPicture& target) {
    const auto source = static_cast<AVPixelFormat>(frame->format);
    // With equal layout and size a plane copy is enough, as for YUVJ420P into YUV420P. A 10-bit
    // source going to 8 bits fails this test and takes the scaler.
    if (samplesFormatOf(source) == target.format && frame->width == target.width &&
        frame->height == target.height) {
        av_image_copy(target.data, target.linesize, const_cast<const uint8_t**>(frame->data),
                      frame->linesize, source, frame->width, frame->height);
        return 0;
    }
    // Made again whenever the source's size or format differs from the last frame's.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, source, target.width,
                                  target.height, target.format, kPointSampling, nullptr, nullptr,
                                  nullptr);
    if (!scaler) {
        std::fprintf(stderr, "Cannot initialize the conversion context\n");
        return -1;
    }
    // The checks measure a YUV source's own codes: no range conversion, whatever its range
    // (full-range sources are not squeezed to limited range).
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
    const bool yuv = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (yuv &&
        sws_getColorspaceDetails(scaler, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0 &&
        srcRange != dstRange)
        sws_setColorspaceDetails(scaler, inv, srcRange, table, srcRange, brightness, contrast,
                                 saturation);
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, target.data, target.linesize);
    return 0;
}

}  // namespace

// A picture that already matches keeps its buffer and its old samples. Otherwise the old buffer
// goes first, so a failed allocation leaves an empty picture, not the previous one.
bool PlanarPicture::ensure(int w, int h, AVPixelFormat f) {
    if (data[0] && w == width && h == height && f == format) return true;
    release();
    if (w <= 0 || h <= 0 || av_image_alloc(data, linesize, w, h, f, 64) < 0) {
        release();
        return false;
    }
    width = w;
    height = h;
    format = f;
    return true;
}

void PlanarPicture::release() {
    // av_image_alloc puts all planes in one block that starts at data[0], so this single free
    // covers them; the other pointers are only cleared.
    if (data[0]) av_freep(&data[0]);
    std::memset(data, 0, sizeof data);
    std::memset(linesize, 0, sizeof linesize);
    width = height = 0;
    format = AV_PIX_FMT_NONE;
}

AVPixelFormat analysisFormatFor(AVPixelFormat source) {
    switch (source) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:  // full range: the same samples
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_YUV420P12LE:
            return AV_PIX_FMT_YUV420P;
        default:
            break;
    }
    // Every YUV 4:4:4 source (full range and alpha included) stays 4:4:4.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
    // The RGB flag has to be tested because RGB formats also report chroma shifts of 0 and would
    // pass as 4:4:4.
    if (d && d->nb_components >= 3 && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->log2_chroma_w == 0 &&
        d->log2_chroma_h == 0)
        return AV_PIX_FMT_YUV444P;
    // Whatever is left becomes 4:2:2: RGB, grey, and 4:2:0 layouts outside the switch, such as
    // NV12.
    return AV_PIX_FMT_YUV422P;
}

AVPixelFormat deepFormatFor(AVPixelFormat analysis, int bit_depth) {
    const bool ten = bit_depth == 10;
    switch (analysis) {
        case AV_PIX_FMT_YUV420P:
            return ten ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P12LE;
        case AV_PIX_FMT_YUV444P:
            return ten ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV444P12LE;
        default:
            return ten ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P12LE;
    }
}

// An unknown format counts as 8 bits, which makes toDeep reuse the 8-bit picture.
int bitDepthOf(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d && d->nb_components > 0 ? d->comp[0].depth : 8;
}

bool isFullRangeFrame(const AVFrame* frame) {
    const auto f = static_cast<AVPixelFormat>(frame->format);
    // Either mark is enough: a YUV420P frame tagged with JPEG range is full range, and so is a
    // YUVJ420P frame with no range tag.
    return frame->color_range == AVCOL_RANGE_JPEG || f == AV_PIX_FMT_YUVJ420P ||
           f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P;
}

const AnalysisPictureInfo* checkedPicture(const EntryPictures* entry) {
    if (!entry) return nullptr;
    const AnalysisPictureInfo& info =
        entry->bit_depth > 8 ? entry->deep_info : entry->analysis_info;
    if (!info.ready || !info.plane[0] || info.width <= 0 || info.height <= 0) return nullptr;
    return &info;
}

bool allocSampleBuffers(EntryPictures& entry, int width, int height, int bit_depth, bool lowpass) {
    // Samples above 8 bits take two bytes: 1920x1080 at 10 bits gives 4,147,200 bytes a plane, and
    // each buffer holds four planes.
    const size_t plane = size_t(width) * size_t(height) * (bit_depth <= 8 ? 1 : 2);
    // Reused buffers keep their old contents; only newly allocated ones start at zero.
    if (entry.samples && entry.plane_bytes == plane && (entry.lowpass != nullptr) == lowpass)
        return true;
    freeSampleBuffers(entry);
    if (plane == 0) return false;
    entry.plane_bytes = plane;
    entry.samples = static_cast<uint8_t*>(std::calloc(4, plane));
    if (lowpass) entry.lowpass = static_cast<uint8_t*>(std::calloc(4, plane));
    if (!entry.samples || (lowpass && !entry.lowpass)) {
        freeSampleBuffers(entry);
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        entry.sample_planes[i] = entry.samples + size_t(i) * plane;
        entry.lowpass_planes[i] = entry.lowpass ? entry.lowpass + size_t(i) * plane : nullptr;
    }
    return true;
}

void freeSampleBuffers(EntryPictures& entry) {
    std::free(entry.samples);
    std::free(entry.lowpass);
    entry.samples = entry.lowpass = nullptr;
    std::memset(entry.sample_planes, 0, sizeof entry.sample_planes);
    std::memset(entry.lowpass_planes, 0, sizeof entry.lowpass_planes);
    entry.plane_bytes = 0;
}

// Each target depth has its own scaler, since one shared context would be rebuilt at every switch
// between the two output formats.
FrameConverter::~FrameConverter() {
    sws_freeContext(m_analysisScaler);
    sws_freeContext(m_deepScaler);
}

int FrameConverter::toAnalysis(const AVFrame* frame, EntryPictures& entry) {
    if (!frame || frame->width <= 0 || frame->height <= 0) return -1;
    const auto source = static_cast<AVPixelFormat>(frame->format);
    if (!entry.analysis.ensure(frame->width, frame->height, analysisFormatFor(source))) return -1;
    if (convert(m_analysisScaler, frame, entry.analysis) != 0) return -1;
    AnalysisPictureInfo& info = entry.analysis_info;
    const int ready = info.ready;
    describe(entry.analysis, 8, info);
    if (info.chroma_format == kChromaOther) info.ready = ready;
    info.color_model = source == AV_PIX_FMT_RGBA ? 2 : 0;
    info.key_frame = frame->key_frame;
    info.interlaced = frame->interlaced_frame;
    noteColours(frame, info);
    return 0;
}

int FrameConverter::toDeep(const AVFrame* frame, EntryPictures& entry) {
    if (!frame) return -1;
    const int depth = bitDepthOf(static_cast<AVPixelFormat>(frame->format));
    if (depth <= 8) {
        entry.bit_depth = 8;
        // This copies plane pointers, not samples: both infos now describe the 8-bit picture.
        entry.deep_info = entry.analysis_info;
        return 0;
    }
    // Any depth above 8 other than 10 is stored as 12, so a 16-bit source is reduced to 12 bits.
    entry.bit_depth = depth == 10 ? 10 : 12;
    const AVPixelFormat target = deepFormatFor(entry.analysis.format, entry.bit_depth);
    if (!entry.deep.ensure(frame->width, frame->height, target)) return -1;
    if (convert(m_deepScaler, frame, entry.deep) != 0)
        return -1;  // the deep picture keeps its old content
    describe(entry.deep, entry.bit_depth, entry.deep_info);
    entry.deep_info.key_frame = frame->key_frame;
    entry.deep_info.interlaced = frame->interlaced_frame;
    noteColours(frame, entry.deep_info);
    return 0;
}

}  // namespace vontrix::worker

// Pointers obtained from checkedPicture end here, as they point into the entry itself.
EntryPictures::~EntryPictures() {
    analysis.release();
    deep.release();
    vontrix::worker::freeSampleBuffers(*this);
}
