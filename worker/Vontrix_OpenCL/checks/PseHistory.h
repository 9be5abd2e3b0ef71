// PSE, history method: each picture records its transitions against the picture before it
// (luminance rise and fall of the largest quarter of its blocks, global change, red), and the
// output stage classifies the last 140 records.
#pragma once

#include <cstdint>
#include <deque>

#include "FlashCheck.h"

// One comparison of a picture (or field) with the one before it: 140 bytes.
struct PseTransitionBlock {
    int32_t global_flag;       // 64 when the mean changed by more than the threshold
    int32_t global_share;      // |change| in % of the earlier mean (100 from a mean of 0)
    int32_t global_change;     // |change| in cd/m2
    int32_t global_level;      // mean of the darker picture
    int32_t global_max_share;  // |change| in % of the reference maximum
    int32_t inc_class;         // 5, 13 when strong, or 0
    int32_t inc_mean;          // mean of the largest increases
    int32_t inc_level;         // mean level of their darker state
    int32_t inc_max_share;
    int32_t dec_class;  // 6, 14 when strong, or 0
    int32_t dec_mean;
    int32_t dec_level;
    int32_t dec_max_share;
    int32_t red_inc_class;  // 17 or 0
    int32_t red_inc_share;
    int32_t red_dec_class;  // 18 or 0
    int32_t red_dec_share;
    int32_t reserved[18];
};
static_assert(sizeof(PseTransitionBlock) == 140);

// A picture's record: progressive pictures use block 0; field pictures block 1 (first field
// against the previous second field) and block 2 (second field against the first).
struct PseTransitionRecord {
    int32_t frame_number;
    PseTransitionBlock blocks[3];
};
static_assert(sizeof(PseTransitionRecord) == 424);

// Where the record lies in the result's measures (after the HDR statistics and the scores).
inline constexpr int kVqaPseRecordMeasure = 32;
static_assert(kVqaPseRecordMeasure * 8 + sizeof(PseTransitionRecord) <= 85 * 8);

struct PseHistoryParams {
    bool hdr = false;
    int transfer_kind = 0;  // 0 SDR, 1 HLG, 2 PQ
    bool fields = false;
    int pictures_per_second = 25;
};

// The luminance table and the reference maximum of the history method.
const PseLuminanceTable& PseHistoryTable(int transferKind);
double PseHistoryMaximum(int transferKind);

// One comparison: a the later picture, b the earlier one.
PseTransitionBlock RecordPseTransition(const FlashPicture& a, const FlashPicture& b,
                                       const PseHistoryParams& p);

class PseHistory {
  public:
    // Takes the newest picture's record and gives the PSE class of the history: 0, 40, 50,
    // 55, 80, 95 or 100.
    int32_t PseHistoryEvaluation(const PseTransitionRecord& newest, const PseHistoryParams& p);

  private:
    std::deque<PseTransitionRecord> m_records;  // newest first, at most 140
};
