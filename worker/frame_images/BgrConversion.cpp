#include "BgrConversion.h"

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace vontrix::worker {

namespace {
constexpr int kRowAlign = 32;  // bytes; keeps the scaler on its fast paths
}

BgrConverter::~BgrConverter() {
    sws_freeContext(m_scaler);
    av_free(m_data);
}

bool BgrConverter::convert(const uint8_t* const planes[3], const int strides[3], int width,
                           int height, AVPixelFormat format, int out_width, int out_height) {
    m_scaler = sws_getCachedContext(m_scaler, width, height, format, out_width, out_height,
                                    AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_scaler) return false;
    if (out_width != m_width || out_height != m_height) {
        av_freep(&m_data);
        m_width = m_height = 0;
        m_stride = (out_width * 3 + kRowAlign - 1) / kRowAlign * kRowAlign;
        m_data = static_cast<uint8_t*>(av_malloc(size_t(m_stride) * size_t(out_height)));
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
