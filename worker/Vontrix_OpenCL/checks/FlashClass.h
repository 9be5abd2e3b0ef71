// Flash classes of the PSE column: each finished frame's PSE flag word goes into three
// histories, and the words before it (never the frame's own) give its class.
#pragma once

#include <cstdint>
#include <vector>

// Picture-method flag bits of a PSE flag word.
enum : int32_t {
    PSE_FLAG_FIRST_TRANSITION = 1,
    PSE_FLAG_LUMA_FLASH = 2,
    PSE_FLAG_RED_FLASH = 4,
    PSE_FLAG_LOW_THRESHOLD_FLASH = 8,
    PSE_FLAG_HORIZONTAL_STRIPES = 16,
    PSE_FLAG_VERTICAL_STRIPES = 32,
    PSE_FLAG_STRONG_STRIPES = 64,
};

class FlashHistories {
  public:
    // Sizes the histories for F pictures per second (1..149): F + 2 words for A and C,
    // 5F + 1 for B. Clears them.
    explicit FlashHistories(int framesPerSecond = 30);
    void Resize(int framesPerSecond);
    int FrameRate() const { return m_rate; }

    // Each appends w to its history and classifies the words before it.
    int32_t vqa_flash_class_a(int32_t w);  // 100, 90, 50, 40 or 0
    int32_t vqa_flash_class_b(int32_t w);  // 80, 30 or 0
    int32_t vqa_flash_class_c(int32_t w);  // 70, 20 or 0

    // Column 36 of a frame from its flag word: all three classes, combined.
    int32_t Classify(int32_t w);

  private:
    int m_rate = 30;
    std::vector<int32_t> m_a, m_b, m_c;  // oldest first
};
