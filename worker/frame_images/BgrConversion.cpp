#include "BgrConversion.h"

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace vontrix::worker {

namespace {
// The scaler's vector paths write whole blocks of pixels: each row holds a width rounded up to
// kPixelBlock pixels, rows are kRowAlign-aligned, and the picture ends with slack for the
// block written past the last row's end.
constexpr int kRowAlign = 64;    // bytes
constexpr int kPixelBlock = 32;  // pixels
constexpr int kTailSlack = 256;  // bytes

// The scaler's matrix for a stream's colour space.
int matrixOf(AVColorSpace space, int height) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_UNSPECIFIED:
        case AVCOL_SPC_RESERVED:
            return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
        default:
            return SWS_CS_ITU601;
    }
}
}  // namespace

BgrConverter::~BgrConverter() {
    sws_freeContext(m_scaler);
    av_free(m_data);
}

bool BgrConverter::convert(const uint8_t* const planes[3], const int strides[3], int width,
                           int height, AVPixelFormat format, int out_width, int out_height,
                           AVColorSpace color_space, bool full_range) {
    m_scaler = sws_getCachedContext(m_scaler, width, height, format, out_width, out_height,
                                    AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_scaler) return false;
    sws_setColorspaceDetails(m_scaler, sws_getCoefficients(matrixOf(color_space, height)),
                             full_range ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
    if (out_width != m_width || out_height != m_height) {
        av_freep(&m_data);
        m_width = m_height = 0;
        const int padded = (out_width + kPixelBlock - 1) / kPixelBlock * kPixelBlock;
        m_stride = (padded * 3 + kRowAlign - 1) / kRowAlign * kRowAlign;
        m_data =
            static_cast<uint8_t*>(av_mallocz(size_t(m_stride) * size_t(out_height) + kTailSlack));
        if (!m_data) return false;
        m_width = out_width;
        m_height = out_height;
    }
    const uint8_t* const src[4] = {planes[0], planes[1], planes[2], nullptr};
    const int src_strides[4] = {strides[0], strides[1], strides[2], 0};
    uint8_t* const dst[4] = {m_data, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {m_stride, 0, 0, 0};
    return sws_scale(m_scaler, src, src_strides, 0, height, dst, dst_strides) == out_height;
}

}  // namespace vontrix::worker
