// The pictures the check engine reads: each decoded frame converted to an 8-bit planar
// analysis picture (4:2:0, 4:2:2 or 4:4:4 after the source) and, for sources above 8 bits,
// a 10- or 12-bit deep picture of the same layout, plus the engine's sample buffers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct SwsContext;

namespace vontrix::worker {

// Chroma format codes of AnalysisPictureInfo.
enum ChromaFormat { kChroma420 = 0, kChroma422 = 4, kChroma444 = 5, kChromaOther = -1 };

// A converted picture as the check engine sees it.
struct AnalysisPictureInfo {
    uint8_t* plane[3] = {};
    int luma_stride = 0;    // bytes per luma line
    int chroma_stride = 0;  // bytes per chroma line
    int width = 0, height = 0;
    int chroma_width = 0, chroma_height = 0;
    int chroma_format = kChromaOther;
    int bit_depth = 8;
    int color_model = 0;  // 2 when the source is RGBA
    int key_frame = 0;
    int interlaced = 0;
    int ready = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED;  // the source's colour matrix
    bool full_range = false;                           // the source uses the full code range
};

// One owned planar picture.
struct PlanarPicture {
    uint8_t* data[4] = {};
    int linesize[4] = {};
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;

    // (Re)allocates for the size and format; keeps the buffer when nothing changed.
    bool ensure(int w, int h, AVPixelFormat f);
    void release();
};

// Analysis format for a source pixel format: YUV420P, YUV444P or YUV422P.
AVPixelFormat analysisFormatFor(AVPixelFormat source);
// Deep format for an analysis format and the source's bit depth (10, else 12).
AVPixelFormat deepFormatFor(AVPixelFormat analysis, int bit_depth);
// Bits per sample of a pixel format's first component (8 when unknown).
int bitDepthOf(AVPixelFormat format);
// A full-range YUV frame: marked so, or of a full-range pixel format.
bool isFullRangeFrame(const AVFrame* frame);

}  // namespace vontrix::worker

// Pictures and buffers of one picture-queue entry, owned by the frame conversion.
struct EntryPictures {
    vontrix::worker::PlanarPicture analysis;
    vontrix::worker::AnalysisPictureInfo analysis_info;
    vontrix::worker::PlanarPicture deep;  // only for sources above 8 bits
    vontrix::worker::AnalysisPictureInfo deep_info;
    int bit_depth = 8;  // 8, 10 or 12
    // Sample buffers of the check engine: 4 planes of width x height x (1 or 2) bytes each,
    // and a second set when the low-pass filter is on.
    uint8_t* samples = nullptr;
    uint8_t* sample_planes[4] = {};
    uint8_t* lowpass = nullptr;
    uint8_t* lowpass_planes[4] = {};
    size_t plane_bytes = 0;
    void* working[6] = {};  // attached by the check engine

    ~EntryPictures();
};

namespace vontrix::worker {

// The picture the checks analyse: the deep picture for sources above 8 bits, else the analysis
// picture; null when the entry holds no converted picture.
const AnalysisPictureInfo* checkedPicture(const EntryPictures* entry);

// Allocates (or resizes) the sample buffers of an entry.
bool allocSampleBuffers(EntryPictures& entry, int width, int height, int bit_depth, bool lowpass);
void freeSampleBuffers(EntryPictures& entry);

// Converts frames for analysis. Scalers are remade whenever the source size or pixel format
// changes, and pictures are reallocated with them, so a stream that switches resolution
// mid-way is converted picture by picture without overrunning anything.
class FrameConverter {
  public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Fills entry.analysis and entry.analysis_info. Returns 0, or -1 when no scaler can be
    // made ("Cannot initialize the conversion context" on the standard error stream).
    int toAnalysis(const AVFrame* frame, EntryPictures& entry);
    // For sources above 8 bits fills entry.deep and deep_info; otherwise deep_info becomes a
    // copy of analysis_info. Returns 0 or -1.
    int toDeep(const AVFrame* frame, EntryPictures& entry);

  private:
    SwsContext* m_analysisScaler = nullptr;
    SwsContext* m_deepScaler = nullptr;
};

}  // namespace vontrix::worker
