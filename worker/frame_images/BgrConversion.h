// Scaling a planar picture to the 24-bit BGR picture that a stored image is written from.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace vontrix::worker {

// One output picture with its scaler, kept between stores and re-made when a size changes.
class BgrConverter {
  public:
    BgrConverter() = default;
    ~BgrConverter();
    BgrConverter(const BgrConverter&) = delete;
    BgrConverter& operator=(const BgrConverter&) = delete;

    // Scales (bicubic) the picture to out_width x out_height BGR with the picture's colour
    // matrix and range (an unspecified matrix: BT.709 from 720 lines up, else BT.601). False
    // when the scaler cannot be made for these sizes and format, or the output cannot be
    // allocated.
    bool convert(const uint8_t* const planes[3], const int strides[3], int width, int height,
                 AVPixelFormat format, int out_width, int out_height,
                 AVColorSpace color_space = AVCOL_SPC_UNSPECIFIED, bool full_range = false);

    const uint8_t* data() const { return m_data; }
    int stride() const { return m_stride; }
    int width() const { return m_width; }
    int height() const { return m_height; }

  private:
    SwsContext* m_scaler = nullptr;
    uint8_t* m_data = nullptr;  // av_malloc'ed, m_stride x m_height bytes and tail slack
    int m_stride = 0;
    int m_width = 0, m_height = 0;
};

}  // namespace vontrix::worker
