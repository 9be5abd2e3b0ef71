// The audio display of a window without video: the listened samples as waves (one band per
// channel) or as a scrolling spectrum of the first two channels. The audio thread feeds the
// sample ring; the main thread draws into the picture, which the event loop shows.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct AVTXContext;

constexpr int kAudioDisplayRingSamples = 524288;
constexpr double kAudioDisplayInterval = 0.02;  // seconds between two redraws

// Display modes of InputState::display_mode besides -1 (unset).
enum DisplayMode : int {
    kDisplayVideo = 0,
    kDisplayWaves = 1,
    kDisplaySpectrum = 2,
};

// The show mode set for the worker's window by VONTRIX_SHOW_MODE ("video", "waves" or
// "spectrum"); -1 when none is set.
int configured_display_mode();

class AudioDisplay {
  public:
    AudioDisplay();
    ~AudioDisplay();
    AudioDisplay(const AudioDisplay&) = delete;
    AudioDisplay& operator=(const AudioDisplay&) = delete;

    // Audio thread: the 16-bit interleaved samples just played, the bytes still waiting to be
    // played after them and the time of the callback (microseconds).
    void push(const uint8_t* bytes, int len, int unplayed_bytes, int64_t callback_us);

    // Where the shown samples start in the ring: the samples the listener hears now, stepped
    // back by what the picture needs; for waves moved to a trigger point so that a steady
    // tone stands still. Paused: the last start.
    int start_index(int channels, int rate, int needed, bool waves, bool paused, int64_t now_us);

    // Redraws the picture (width x height, 0xRRGGBB) from the ring.
    void draw_waves(int channels, int start, int width, int height);
    // Draws one column of the spectrum at the current column and advances it unless paused.
    void draw_spectrum(int channels, int start, int width, int height, bool paused);

    // Samples a spectrum of this height takes (twice its frequencies).
    static int spectrum_samples(int height);

    const std::vector<uint32_t>& pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int column() const { return column_; }
    double last_draw = 0;  // seconds, of the last redraw
    int channels = 0;      // of the output's samples
    int rate = 0;

  private:
    void resize(int width, int height);
    int16_t sample(int index) const;  // ring sample at any index, wrapped

    std::mutex mutex_;  // guards the ring and the output figures below
    std::vector<int16_t> ring_;
    int write_index_ = 0;
    int unplayed_bytes_ = 0;
    int64_t callback_us_ = 0;

    int last_start_ = 0;
    int column_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;

    AVTXContext* tx_ = nullptr;
    void (*tx_fn_)(AVTXContext*, void*, void*, ptrdiff_t) = nullptr;
    int tx_samples_ = 0;
    // Buffers of the transform, aligned as FFmpeg's vector code needs.
    float* tx_in_ = nullptr;
    float* tx_out_ = nullptr;  // complex pairs, one run per channel
};
