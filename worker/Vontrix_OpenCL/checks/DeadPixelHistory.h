// The dead-pixel records of the last 1,000 finished frames, and how often each position of
// the newest record occurred in the 999 before it (column 32 of the frame). A per-position
// count over the whole history replaces a scan of 999 x 150 positions for every position.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <vontrix/records.h>

constexpr int kDeadPixelHistoryEntries = 1000;
constexpr int kDeadPixelPositions = 150;

class DeadPixelHistory {
  public:
    // Makes the record the newest entry. A record of a picture that was not examined
    // repeats the previous newest entry with its own frame number and examined word 0.
    void vqa_push_dead_pixel_history(const DeadPixelRecord& record);

    // For each position of the newest entry: its occurrences in the 999 older entries, written
    // into the newest entry and into `record`. 0 when the newest entry has no positions, else
    // 1 + the largest count.
    int64_t vqa_count_dead_pixel_repeats(DeadPixelRecord& record);

    // Entry i, 0 the newest (null before the first push or past the filled entries).
    const DeadPixelRecord* Entry(int i) const;

    // Pictures of another kind follow: repeats count only entries pushed from now on; the
    // earlier entries stay readable through Entry.
    void StartAgain();

  private:
    static uint32_t keyOf(const DeadPixelPosition& p) {
        return uint32_t(uint16_t(p.x)) | uint32_t(uint16_t(p.y)) << 16;
    }
    static int countOf(const DeadPixelRecord& r);
    void addPositions(const DeadPixelRecord& r, int delta);

    std::vector<DeadPixelRecord> m_ring;  // kDeadPixelHistoryEntries records, made on first push
    int m_newest = 0;                     // ring index of entry 0
    std::unordered_map<uint32_t, int32_t> m_occurrences;  // over the counted entries
    int m_counted = 0;  // newest entries whose positions m_occurrences holds
};

// True when one pixel's 8-bit values in n consecutive pictures (n >= 2) are steady: every
// step below `limit` and the steps' standard deviation below 2.5.
bool vqa_dead_pixel_is_steady(const uint8_t* const* samples, int n, int limit);
