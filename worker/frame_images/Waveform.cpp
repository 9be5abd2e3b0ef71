/*
 * Plots how often each sample level occurs, per picture column for luma, Cb and Cr, and per Cb/Cr
 * pair for the vectorscope. RenderWaveform checks the format through layoutOf, clears the target
 * and runs render for one- or two-byte samples. Repeated hits brighten a point up to a ceiling.
 * ComposeWaveforms needs all four finished pictures and puts them side by side, and AddGraticule
 * then works on that composite in place.
 */
#include "Waveform.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/pixdesc.h>
}

namespace vontrix::worker {

namespace {

constexpr int kTraceBase = 280;                       // value v is plotted at row kTraceBase - v
constexpr uint8_t kFirstHitLuma = 119;                // waveform point hit once
constexpr uint8_t kHitStep = 8;                       // added per further hit ...
constexpr uint8_t kHitCeiling = 240;                  // ... while the point is below this
constexpr unsigned kLegalSpan = 220;                  // (v - 16) mod 256 below this: inside 16..235
constexpr uint8_t kIllegalCb = 90, kIllegalCr = 240;  // colour of out-of-range points
constexpr uint8_t kScopeFirstHit = 40;  // vectorscope point hit once; +1 per further hit
constexpr int kScopeCentre = 150;
constexpr uint8_t kChromaZero = 128;
constexpr int kGraticuleOverflow = 256, kGraticuleClip = 250;

struct Layout {
    int chroma_width = 0, chroma_height = 0;
    int bytes = 1;  // per sample
    int shift = 0;  // right shift to 8 bits
};

// Accepts a format only if components 0 to 2 each fill a plane of their own with tightly packed
// samples of equal depth; interleaved chroma such as NV12 fails the plane test. With a null layout
// it just answers yes or no, and the sizes do not matter.
bool layoutOf(AVPixelFormat format, int width, int height, Layout* layout) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || d->nb_components < 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL |
                     AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT)))
        return false;
    const int depth = d->comp[0].depth;
    const int bytes = depth > 8 ? 2 : 1;
    if (depth < 8 || depth > 16) return false;
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        if (comp.plane != c || comp.depth != depth || comp.step != bytes || comp.offset != 0 ||
            comp.shift != 0)
            return false;
    }
    if (layout) {
        // Rounds up, so an odd last line keeps its chroma: 1081 rows at 4:2:0 give 541.
        layout->chroma_width = AV_CEIL_RSHIFT(width, d->log2_chroma_w);
        layout->chroma_height = AV_CEIL_RSHIFT(height, d->log2_chroma_h);
        layout->bytes = bytes;
        layout->shift = depth - 8;
    }
    return true;
}

// One sample scaled to 8 bits.
template <int Bytes>
inline unsigned sampleAt(const uint8_t* row, int x, int shift) {
    if constexpr (Bytes == 1) {
        return row[x];
    } else {
        // A 10-bit 940 shifted by 2 gives 235. The clamp catches stray bits above the depth, which
        // would otherwise put the point outside the picture's rows.
        const unsigned v = AV_RL16(row + 2 * x) >> shift;
        return v > 255 ? 255 : v;
    }
}

// Further hits raise the luma from 119 in steps of 8. The last step starts at 239 and ends at 247,
// so the byte cannot wrap.
inline void plot(WavePicture& d, int row, int col, unsigned v) {
    uint8_t& y = d.at(0, row, col);
    if (y == 0)
        y = kFirstHitLuma;
    else if (y < kHitCeiling)
        y += kHitStep;
    // The wrap turns two comparisons into one: 16 gives 0 and 235 gives 219, both inside, while
    // 236 gives 220 and 15 gives 255, both outside.
    if (((v - 16) & 0xFF) >= kLegalSpan) {
        d.at(1, row, col) = kIllegalCb;
        d.at(2, row, col) = kIllegalCr;
    }
}

template <int Bytes>
void render(const FrameImageSource& s, const Layout& l, int component, WavePicture& d) {
    const int sh = l.shift;
    if (component == kWaveLuma) {
        // Leaves out the first row and the last three, so 1080 rows plot 1 to 1076 and a picture
        // under five rows stays blank. Levels 0 to 255 land on rows 280 to 25, inside the 300.
        for (int y = 1; y <= s.height - 4; ++y) {
            const uint8_t* row = s.plane[0] + size_t(y) * size_t(s.stride[0]);
            for (int x = 0; x < s.width; ++x) {
                const unsigned v = sampleAt<Bytes>(row, x, sh);
                plot(d, kTraceBase - int(v), x, v);
            }
        }
    } else if (component == kWaveCb || component == kWaveCr) {
        // 1920 columns over 960 chroma samples give 2. Rounding down keeps i * spread + k below
        // the picture width.
        const int spread = s.width / l.chroma_width;  // destination columns per chroma sample
        for (int y = 1; y <= l.chroma_height - 4; ++y) {
            const uint8_t* row = s.plane[component] + size_t(y) * size_t(s.stride[component]);
            for (int i = 0; i < l.chroma_width; ++i) {
                const unsigned v = sampleAt<Bytes>(row, i, sh);
                for (int k = 0; k < spread; ++k) plot(d, kTraceBase - int(v), i * spread + k, v);
            }
        }
    } else {
        // Only the first chroma row is left out here. Neutral chroma, 128/128, lands on the centre
        // at 150/150; the extremes reach rows 23 to 278 and columns 22 to 277, so no bounds test
        // is needed. Cr is subtracted because rows count downwards.
        for (int y = 1; y <= l.chroma_height - 1; ++y) {
            const uint8_t* cb_row = s.plane[1] + size_t(y) * size_t(s.stride[1]);
            const uint8_t* cr_row = s.plane[2] + size_t(y) * size_t(s.stride[2]);
            for (int i = 0; i < l.chroma_width; ++i) {
                const int cb = int(sampleAt<Bytes>(cb_row, i, sh));
                const int cr = int(sampleAt<Bytes>(cr_row, i, sh));
                uint8_t& p =
                    d.at(0, kScopeCentre + kChromaZero - cr, kScopeCentre + cb - kChromaZero);
                if (p == 0)
                    p = kScopeFirstHit;
                else if (p < kHitCeiling)
                    ++p;
            }
        }
    }
}

}  // namespace

void WavePicture::reset(int w, int h) {
    width = w;
    height = h;
    const size_t n = size_t(w) * size_t(h);
    // Zero luma doubles as the mark for a point not hit yet, so plotting relies on this clearing.
    plane[0].assign(n, 0);
    plane[1].assign(n, kChromaZero);
    plane[2].assign(n, kChromaZero);
}

bool WaveformSupports(AVPixelFormat format) { return layoutOf(format, 0, 0, nullptr); }

bool RenderWaveform(const FrameImageSource& picture, int component, WavePicture& dst) {
    Layout l;
    if (component < kWaveLuma || component > kWaveScope || picture.width <= 0 ||
        picture.height <= 0 || !picture.plane[0] || !picture.plane[1] || !picture.plane[2] ||
        !layoutOf(picture.format, picture.width, picture.height, &l))
        return false;
    // The target is resized only after all checks, so a refused call leaves its old content.
    if (component == kWaveScope)
        dst.reset(kScopeSize, kScopeSize);
    else
        dst.reset(picture.width, kWaveRows);
    // Choosing the sample size once keeps that decision out of the per-sample loops.
    if (l.bytes == 1)
        render<1>(picture, l, component, dst);
    else
        render<2>(picture, l, component, dst);
    return true;
}

void ComposeWaveforms(const WavePicture& luma, const WavePicture& cb, const WavePicture& cr,
                      const WavePicture& scope, WavePicture& composite) {
    // Clears the composite first, so it must not be one of the four sources. These need 300 rows
    // and at least one column each.
    composite.reset(kWaveImageWidth, kWaveRows);
    const WavePicture* waves[3] = {&luma, &cb, &cr};
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < kWaveRows; ++r) {
            for (int j = 0; j < 3; ++j) {
                const WavePicture& w = *waves[j];
                // Takes one source column per target column without averaging: at width 1920,
                // column 299 reads 1913 and the columns between are dropped. Pictures narrower
                // than 300 repeat columns.
                for (int k = 0; k < kScopeSize; ++k)
                    composite.at(p, r, j * kScopeSize + k) =
                        w.at(p, r, int(int64_t(k) * w.width / kScopeSize));
            }
            for (int k = 0; k < kScopeSize; ++k)
                composite.at(p, r, 3 * kScopeSize + k) = scope.at(p, r, k);
        }
    }
}

void AddGraticule(WavePicture& composite, const uint8_t* graticule_luma) {
    uint8_t* y = composite.plane[0].data();
    const size_t n = size_t(kWaveImageWidth) * kWaveRows;
    for (size_t i = 0; i < n; ++i) {
        // A sum of 255 stays, 256 becomes 250. The sum is formed as int, so it cannot wrap before
        // the test.
        const int sum = y[i] + graticule_luma[i];
        y[i] = uint8_t(sum >= kGraticuleOverflow ? kGraticuleClip : sum);
    }
}

}  // namespace vontrix::worker
