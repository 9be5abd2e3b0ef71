#include "FlashClass.h"

#include <algorithm>

namespace {

// Drops the oldest word, appends w; the words before w are [0, size - 1).
void append(std::vector<int32_t>& h, int32_t w) {
    if (h.empty()) return;
    std::move(h.begin() + 1, h.end(), h.begin());
    h.back() = w;
}

// Previous word i of n (0 oldest); a position before the history's start reads 0.
struct Previous {
    const std::vector<int32_t>& h;
    int n;  // words looked at
    int32_t operator[](int i) const {
        const int avail = int(h.size()) - 1;  // words before the newest
        const int idx = avail - n + i;
        return idx >= 0 && idx < avail ? h[size_t(idx)] : 0;
    }
};

bool rising(const Previous& p, int i) {
    return i >= 1 && (p[i] & PSE_FLAG_LOW_THRESHOLD_FLASH) &&
           !(p[i - 1] & PSE_FLAG_LOW_THRESHOLD_FLASH);
}

}  // namespace

FlashHistories::FlashHistories(int f) { Resize(f); }

void FlashHistories::Resize(int f) {
    m_rate = std::clamp(f, 1, 149);
    m_a.assign(size_t(m_rate + 2), 0);
    m_b.assign(size_t(5 * m_rate + 1), 0);
    m_c.assign(size_t(m_rate + 2), 0);
}

int32_t FlashHistories::vqa_flash_class_a(int32_t w) {
    append(m_a, w);
    const Previous p{m_a, m_rate + 1};
    int k4 = 0, k2 = 0, s1 = 0;
    for (int i = 0; i < p.n; ++i) {
        const int32_t v = p[i];
        if (v & PSE_FLAG_RED_FLASH)
            ++k4;
        else if (v & PSE_FLAG_LUMA_FLASH)
            ++k2;
        else if (v & PSE_FLAG_FIRST_TRANSITION)
            s1 = 1;
        if (k2 + s1 > 3) return 100;
        if (k4 > 3) return 90;
    }
    if (k4 + k2 > 3) return 100;
    if (k2 >= 2) return 50;
    if (k4 > 2) return 40;
    return 0;
}

int32_t FlashHistories::vqa_flash_class_b(int32_t w) {
    append(m_b, w);
    const int n = 5 * m_rate;
    const Previous p{m_b, n};
    // 1: rising low-threshold flashes, in total and in each of the five seconds.
    int total = 0, perSecond[5] = {};
    for (int i = 1; i < n; ++i)
        if (rising(p, i)) {
            ++total;
            ++perSecond[std::min(i / m_rate, 4)];
        }
    bool everySecond = true;
    for (int s : perSecond) everySecond &= s >= 5;
    if (everySecond || total >= 70) return 80;
    // 2: many pictures that are nothing but low-threshold flashes.
    int exact = 0;
    for (int i = std::max(0, n - 115); i < n; ++i) exact += p[i] == PSE_FLAG_LOW_THRESHOLD_FLASH;
    if (exact >= 30) return 80;
    // 3: the last 15 all are.
    bool all15 = n >= 15;
    for (int i = n - 15; i < n && all15; ++i) all15 = p[i] == PSE_FLAG_LOW_THRESHOLD_FLASH;
    if (all15) return 30;
    // 4: flashes within the last second, a gap of more than 7 pictures starts the count again.
    int count = 0, gap = 0;
    for (int i = n - m_rate; i < n; ++i) {
        if (p[i] & (PSE_FLAG_LUMA_FLASH | PSE_FLAG_LOW_THRESHOLD_FLASH)) {
            ++count;
            gap = 0;
        } else {
            ++gap;
        }
        if (gap > 7) count = 0;
    }
    if (count >= 10) return 30;
    // 5: rising edges in the last 22 positions.
    int recent = 0;
    for (int i = std::max(0, n - 22); i < n; ++i) recent += rising(p, i);
    if (recent >= 6) return 30;
    return 0;
}

int32_t FlashHistories::vqa_flash_class_c(int32_t w) {
    append(m_c, w);
    const Previous p{m_c, m_rate + 1};
    int strong = 0, vertical = 0, horizontal = 0;
    for (int i = 0; i < p.n; ++i) {
        strong += (p[i] & PSE_FLAG_STRONG_STRIPES) != 0;
        vertical += (p[i] & PSE_FLAG_VERTICAL_STRIPES) != 0;
        horizontal += (p[i] & PSE_FLAG_HORIZONTAL_STRIPES) != 0;
    }
    if (strong >= 10) return 70;
    if (vertical >= 10 || horizontal >= 10) return 20;
    return 0;
}

int32_t FlashHistories::Classify(int32_t w) {
    const int32_t a = vqa_flash_class_a(w);
    const int32_t b = vqa_flash_class_b(w);
    const int32_t c = vqa_flash_class_c(w);
    if (a == 100 || a == 90) return a;
    if (b == 80) return 80;
    if (a != 0) return a;
    if (b != 0) return b;
    return c;
}
