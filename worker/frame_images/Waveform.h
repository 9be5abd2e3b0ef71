// Waveform image of a picture: luma, Cb and Cr level waveforms and a vectorscope, plotted as
// counts into 8-bit 4:4:4 work pictures and put side by side on the graticule.
#pragma once

#include "StoreFrame.h"

#include <cstdint>
#include <vector>

namespace vontrix::worker {

inline constexpr int kWaveRows = 300;         // rows of every waveform picture
inline constexpr int kScopeSize = 300;        // vectorscope side, pixels
inline constexpr int kWaveImageWidth = 1200;  // composite: three waveforms and the vectorscope

enum WaveComponent { kWaveLuma = 0, kWaveCb = 1, kWaveCr = 2, kWaveScope = 3 };

// Planar 8-bit 4:4:4 work picture, rows `width` bytes apart.
struct WavePicture {
    int width = 0, height = 0;
    std::vector<uint8_t> plane[3];  // Y, Cb, Cr

    // Sizes the picture and clears it: luma 0, chroma 128.
    void reset(int w, int h);
    uint8_t& at(int p, int row, int col) {
        return plane[p][size_t(row) * size_t(width) + size_t(col)];
    }
    uint8_t at(int p, int row, int col) const {
        return plane[p][size_t(row) * size_t(width) + size_t(col)];
    }
};

// Whether the renderers read this pixel format: planar YUV of 8 bits, or 9 to 16 bits
// little-endian (samples scaled down to 8 bits).
bool WaveformSupports(AVPixelFormat format);

// Plots one component of the picture into dst, which the call sizes and clears: components
// 0-2 give a picture-width x 300 waveform (value v at row 280 - v, values outside 16..235
// coloured), 3 the 300 x 300 vectorscope. False when the format is not supported.
bool RenderWaveform(const FrameImageSource& picture, int component, WavePicture& dst);

// The 1200 x 300 composite: the three waveforms squeezed to 300 columns each, then the vectorscope.
void ComposeWaveforms(const WavePicture& luma, const WavePicture& cb, const WavePicture& cr,
                      const WavePicture& scope, WavePicture& composite);

// Adds a 1200 x 300 graticule luma plane to the composite's luma (sums of 256 or more: 250).
void AddGraticule(WavePicture& composite, const uint8_t* graticule_luma);

}  // namespace vontrix::worker
