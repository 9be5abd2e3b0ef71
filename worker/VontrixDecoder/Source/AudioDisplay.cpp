/*
 * Keeps the latest audio samples in a ring and paints them as bars or spectrum columns. The audio
 * thread pushes samples with its playback figures; the drawing side asks start_index where to
 * begin and hands that ring position to a draw method. One mutex covers ring and figures, taken
 * anew by each call, while the picture, its size and column have no lock and belong to the drawing
 * side.
 */
#include "AudioDisplay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace {

constexpr uint32_t kWhite = 0xffffff;
constexpr uint32_t kBlue = 0x0000ff;
constexpr int kTriggerSearch = 1000;  // samples searched back for the wave's trigger

// Floats of one channel's transform output (freqs + 1 complex values), kept 64-byte aligned.
size_t out_floats(int freqs) { return (size_t(2) * (freqs + 1) + 15) & ~size_t(15); }

// C++ gives % the sign of the dividend, so -3 has to be lifted to 524285 to index the ring.
int wrap(int index) {
    index %= kAudioDisplayRingSamples;
    return index < 0 ? index + kAudioDisplayRingSamples : index;
}

}  // namespace

int configured_display_mode() {
    const char* mode = std::getenv("VONTRIX_SHOW_MODE");
    if (!mode) return -1;
    if (std::strcmp(mode, "video") == 0) return kDisplayVideo;
    if (std::strcmp(mode, "waves") == 0) return kDisplayWaves;
    if (std::strcmp(mode, "spectrum") == 0) return kDisplaySpectrum;
    return -1;
}

AudioDisplay::AudioDisplay() : ring_(kAudioDisplayRingSamples, 0) {}

AudioDisplay::~AudioDisplay() {
    av_tx_uninit(&tx_);
    av_freep(&tx_in_);
    av_freep(&tx_out_);
}

// A block that passes the ring's end is copied in pieces over the oldest samples. The figures
// change under the same lock, so start_index sees them matching the write position.
void AudioDisplay::push(const uint8_t* bytes, int len, int unplayed_bytes, int64_t callback_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = len / 2;
    const uint8_t* at = bytes;
    while (count > 0) {
        const int n = std::min(count, kAudioDisplayRingSamples - write_index_);
        std::memcpy(&ring_[write_index_], at, size_t(n) * 2);
        at += size_t(n) * 2;
        count -= n;
        write_index_ = wrap(write_index_ + n);
    }
    unplayed_bytes_ = unplayed_bytes;
    callback_us_ = callback_us;
}

// Takes no lock: callers already hold mutex_, which is not recursive.
int16_t AudioDisplay::sample(int index) const { return ring_[wrap(index)]; }

int AudioDisplay::start_index(int channels, int rate, int needed, bool waves, bool paused,
                              int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused || channels <= 0) return last_start_;
    // Sample frames between the newest sample in the ring and the one heard now.
    int64_t delay = unplayed_bytes_ / (2 * channels);
    // Playback has gone on since the callback: 4096 unplayed stereo bytes are 1024 frames, of
    // which 544 remain 10 ms later at 48000 Hz.
    if (callback_us_ > 0) delay -= (now_us - callback_us_) * rate / 1000000;
    delay += 2 * int64_t(needed);
    // A late callback can drive the delay negative; this floor keeps the needed frames behind the
    // write position.
    delay = std::max<int64_t>(delay, needed);
    const int x =
        wrap(static_cast<int>(write_index_ - delay * channels % kAudioDisplayRingSamples));
    int start = x;
    if (waves) {
        // Where a rising edge crosses zero most steeply: a steady tone is drawn in one place.
        int best = INT_MIN;
        // Covers 1000 interleaved samples, so 500 stereo positions. b and c, one frame apart, must
        // differ in sign, and the largest drop from a to d wins; positive values are drawn
        // downwards, so that drop climbs on screen. Silence has no crossing and leaves start at x.
        for (int i = 0; i < kTriggerSearch; i += channels) {
            const int idx = wrap(x - i);
            const int a = ring_[idx], b = sample(idx + 4 * channels);
            const int c = sample(idx + 5 * channels), d = sample(idx + 9 * channels);
            const int score = a - d;
            if (best < score && (b ^ c) < 0) {
                best = score;
                start = idx;
            }
        }
    }
    last_start_ = start;
    return start;
}

void AudioDisplay::resize(int width, int height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * height, 0);
    column_ = 0;
}

void AudioDisplay::draw_waves(int channels, int start, int width, int height) {
    resize(width, height);
    std::fill(pixels_.begin(), pixels_.end(), 0);
    if (channels <= 0 || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int h = height / channels;
    // Full scale takes 45 % of a band, so bars stay inside it: 480 rows and two channels give h
    // 240 and h2 108, and a sample of 16384 fills 54 rows down from row 120.
    const int h2 = h * 9 / 20;
    for (int ch = 0; ch < channels; ch++) {
        int i = start + ch;
        const int middle = ch * h + h / 2;
        for (int x = 0; x < width; x++, i += channels) {
            int y = sample(i) * h2 / 32768;
            int top = middle;
            if (y < 0) {
                y = -y;
                top = middle - y;
            }
            for (int row = top; row < top + y && row < height; row++)
                pixels_[size_t(row) * width + x] = kWhite;
        }
    }
    for (int ch = 1; ch < channels; ch++) {
        const int row = ch * h;
        if (row < height) std::fill_n(pixels_.begin() + ptrdiff_t(row) * width, width, kBlue);
    }
}

int AudioDisplay::spectrum_samples(int height) {
    // Ends on a power of two: height 480 gives 1024 samples and 512 frequencies, enough for one
    // per row.
    int samples = 1;
    while (samples < 2 * height) samples *= 2;
    return samples;
}

void AudioDisplay::draw_spectrum(int channels, int start, int width, int height, bool paused) {
    resize(width, height);
    if (channels <= 0 || width <= 0 || height <= 0) return;
    const int samples = spectrum_samples(height);
    const int freqs = samples / 2;
    if (samples != tx_samples_) {
        av_tx_uninit(&tx_);
        av_freep(&tx_in_);
        av_freep(&tx_out_);
        // Stays 0 until the transform and both buffers exist, so a failed set-up is tried again at
        // the next draw.
        tx_samples_ = 0;
        float scale = 1.0f;
        av_tx_fn fn = nullptr;
        if (av_tx_init(&tx_, &fn, AV_TX_FLOAT_RDFT, 0, samples, &scale, 0) < 0) return;
        tx_fn_ = fn;
        tx_in_ = static_cast<float*>(av_calloc(size_t(samples) + 2, sizeof(float)));
        tx_out_ = static_cast<float*>(av_calloc(size_t(2) * out_floats(freqs), sizeof(float)));
        if (!tx_in_ || !tx_out_) return;
        tx_samples_ = samples;
    }
    const int shown = std::min(channels, 2);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int ch = 0; ch < shown; ch++) {
            int i = start + ch;
            for (int x = 0; x < samples; x++, i += channels) {
                // The window rises from 0 at the first sample to 1 in the middle, softening the
                // block's cut edges.
                const float w = float(x - freqs) / freqs;
                tx_in_[size_t(x)] = sample(i) * (1.0f - w * w);
            }
            tx_fn_(tx_, tx_out_ + size_t(ch) * out_floats(freqs), tx_in_, sizeof(float));
        }
    }
    const float norm = 1.0f / std::sqrt(float(freqs));
    auto level = [&](int ch, int bin) {
        const float* c = tx_out_ + size_t(ch) * out_floats(freqs) + 2 * size_t(bin);
        const float m = std::sqrt(c[0] * c[0] + c[1] * c[1]);
        // The outer root compresses loud bins: with 512 frequencies a magnitude of 100000 gives
        // level 66.
        return std::min(255, static_cast<int>(std::sqrt(m * norm)));
    };
    // Low frequencies at the bottom.
    for (int y = 0; y < height; y++) {
        const int a = level(0, y);
        const int b = shown > 1 ? level(1, y) : a;
        pixels_[size_t(height - 1 - y) * width + column_] =
            uint32_t(a) << 16 | uint32_t(b) << 8 | uint32_t((a + b) / 2);
    }
    if (!paused && ++column_ >= width) column_ = 0;
}
