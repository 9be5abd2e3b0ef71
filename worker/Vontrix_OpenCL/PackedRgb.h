// Packed RGB pictures handed to the check engine: where their samples lie, and the conversion
// into 4:4:4 YUV and into luma, red, green and blue planes that the GPU kernels compute too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The RGB-to-YUV block of the engine (11 floats, as the conversion kernels take it): luma
// weights of R, G, B; U weights; V weights; U and V scales.
struct RgbToYuvBlock {
    float w[11];
};
static_assert(sizeof(RgbToYuvBlock) == 44);

// The engine's default: BT.709.
inline constexpr RgbToYuvBlock kRgbToYuvBt709 = {{0.2126f, 0.7152f, 0.0722f, -0.09991f, -0.33609f,
                                                  0.436f, 0.615f, -0.55861f, -0.05639f, 0.493f,
                                                  0.877f}};

// Bytes per row, samples per pixel and the sample of red, green and blue within a pixel.
struct PackedRgbArgs {
    int32_t pitch, step, red, green, blue;
};

// Layout of 8-bit packed RGB with three samples per pixel (RGB24, BGR24); 0 for any other.
int32_t VqaPackedLayoutOfPixelFormat(int32_t pixelFormat);
PackedRgbArgs PackedRgbArgsOf(int32_t pixelFormat, int32_t pitch);

struct Ycc {
    int y, cb, cr;
};

inline int64_t RoundedQuotient(int64_t n, int64_t d) {
    const int64_t t = 2 * n + d;
    return t >= 0 ? t / (2 * d) : -((-t + 2 * d - 1) / (2 * d));
}

// Limited-range 8-bit luma and colour differences by the block's luma weights, in 16-bit fixed
// point: the same integer steps as the kernels, so both give the same bytes.
inline Ycc RgbToYcc(int r, int g, int b, const RgbToYuvBlock& k) {
    const int64_t kr = std::lrint(k.w[0] * 65536.0f), kg = std::lrint(k.w[1] * 65536.0f),
                  kb = std::lrint(k.w[2] * 65536.0f);
    const int64_t luma = kr * r + kg * g + kb * b;
    const int64_t y = 16 + RoundedQuotient(219 * luma, int64_t(255) * 65536);
    const int64_t cb = 128 + RoundedQuotient(224 * (int64_t(65536) * b - luma), 510 * (65536 - kb));
    const int64_t cr = 128 + RoundedQuotient(224 * (int64_t(65536) * r - luma), 510 * (65536 - kr));
    auto code = [](int64_t v) { return int(std::clamp<int64_t>(v, 0, 255)); };
    return {code(y), code(cb), code(cr)};
}
