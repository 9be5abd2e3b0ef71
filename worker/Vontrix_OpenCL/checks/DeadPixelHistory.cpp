/*
 * Keeps a ring of dead-pixel records together with a running count per position, so repeats over
 * the history come from a map lookup. A push takes the overwritten entry's positions out of the
 * map and adds those of the new one; the repeat count then works on that newest entry, so it
 * belongs after the push. The steadiness test at the end uses none of this state.
 */
#include "DeadPixelHistory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kSteadyDeviation = 2.5;

}  // namespace

int DeadPixelHistory::countOf(const DeadPixelRecord& r) {
    return std::clamp<int>(r.count, 0, kDeadPixelPositions);
}

void DeadPixelHistory::addPositions(const DeadPixelRecord& r, int delta) {
    const int n = countOf(r);
    for (int i = 0; i < n; ++i) {
        auto it = m_occurrences.try_emplace(keyOf(r.positions[i]), 0).first;
        it->second += delta;
        if (it->second == 0) m_occurrences.erase(it);
    }
}

void DeadPixelHistory::vqa_push_dead_pixel_history(const DeadPixelRecord& r) {
    if (m_ring.empty()) {
        m_ring.assign(kDeadPixelHistoryEntries, DeadPixelRecord{});
        m_newest = 0;
    }
    const int previous = m_newest;
    // The index moves down with wrap-around, from 0 to 999, so entry i is found at m_newest + i.
    m_newest = (m_newest + kDeadPixelHistoryEntries - 1) % kDeadPixelHistoryEntries;
    DeadPixelRecord& entry = m_ring[size_t(m_newest)];
    // After a new start the entries before it are no longer repeated.
    const DeadPixelRecord previousEntry =
        m_counted > 0 ? m_ring[size_t(previous)] : DeadPixelRecord{};
    // Must come before entry is overwritten, since the positions to subtract are read from it.
    if (m_counted == kDeadPixelHistoryEntries)
        addPositions(entry, -1);  // the oldest entry leaves the history
    else
        ++m_counted;
    if (r.examined == 0) {
        entry = previousEntry;
        entry.examined = 0;
        entry.frame_number = r.frame_number;
    } else {
        entry = r;
    }
    addPositions(entry, +1);
}

int64_t DeadPixelHistory::vqa_count_dead_pixel_repeats(DeadPixelRecord& r) {
    if (m_ring.empty()) return 0;
    DeadPixelRecord& e = m_ring[size_t(m_newest)];
    const int c = countOf(e);
    if (c == 0) return 0;
    // Occurrences in the newest entry itself do not count.
    std::unordered_map<uint32_t, int32_t> own;
    for (int i = 0; i < c; ++i) ++own[keyOf(e.positions[i])];
    int32_t largest = 0;
    for (int i = 0; i < c; ++i) {
        const uint32_t key = keyOf(e.positions[i]);
        auto it = m_occurrences.find(key);
        // A position in three older entries and once in the newest has 4 in the map and 1 in own,
        // so k is 3.
        const int32_t k = (it == m_occurrences.end() ? 0 : it->second) - own[key];
        e.positions[i].repeats = int16_t(k);
        r.positions[i].repeats = int16_t(k);
        largest = std::max(largest, k);
    }
    return 1 + int64_t(largest);
}

void DeadPixelHistory::StartAgain() {
    // The ring keeps its records; m_counted 0 stops later pushes from subtracting positions the
    // cleared map no longer holds.
    m_occurrences.clear();
    m_counted = 0;
}

const DeadPixelRecord* DeadPixelHistory::Entry(int i) const {
    if (m_ring.empty() || i < 0 || i >= kDeadPixelHistoryEntries) return nullptr;
    return &m_ring[size_t((m_newest + i) % kDeadPixelHistoryEntries)];
}

bool vqa_dead_pixel_is_steady(const uint8_t* const* s, int n, int limit) {
    if (n < 2) return false;
    int d[8];
    // Nine samples give the eight steps d can hold.
    n = std::min(n, 9);
    int largest = 0;
    double sum = 0;
    for (int i = 0; i + 1 < n; ++i) {
        d[i] = std::abs(int(*s[i + 1]) - int(*s[i]));
        largest = std::max(largest, d[i]);
        sum += d[i];
    }
    if (largest >= limit) return false;
    const double mean = sum / (n - 1);
    double var = 0;
    for (int i = 0; i + 1 < n; ++i) var += (mean - d[i]) * (mean - d[i]);
    var /= (n - 1);
    // Steps 0 and 6 deviate by 3 and fail; an even drift deviates by 0 and passes.
    return std::sqrt(var) < kSteadyDeviation;
}
