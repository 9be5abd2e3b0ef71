// The worker's check helper: the state the video checks keep across finished frames. The
// analysis output stage holds two: one runs the sequence checks over the window of the last
// four frames, the other keeps the stream's HDR and CIE statistics and the dead-pixel history.
#pragma once

#include <cstdint>

#include "checks/CieStatistics.h"
#include "checks/DeadPixelHistory.h"
#include "checks/FlashClass.h"
#include "checks/SequenceChecks.h"
#include <vontrix/records.h>

constexpr int kVqaHelperWindow = 5;
constexpr int kSequenceFrameRateMax = 149;

class VqaHelper {
  public:
    VqaHelper();

    // Mode words of the checks the sequence stage looks at, and the stream's frame rate
    // (taken when it lies in 1..149; the flash histories follow it).
    void SetCheckMode(int id, int32_t mode) { m_check_modes[id] = mode; }
    int32_t CheckMode(int id) const { return m_check_modes[id]; }
    void SetFrameRate(int framesPerSecond);
    int FrameRate() const { return m_frame_rate; }

    // The sequence checks over count frames (1..4), position 0 the newest and count - 1 the
    // frame finished next; the frames' columns change in place.
    void vqa_analyse_sequence(VqaFrameResult* frames, int count);

    MosSeqState m_mos;                      // sequence-score state
    int32_t m_sequence_weight = 2;          // weight e of the current score
    CieLoggingResult m_cie_logging_result;  // the stream's CIE map
    DeadPixelHistory m_dead_pixels;

  private:
    int32_t m_check_modes[VONTRIX_VIDEO_CHECK_END] = {};
    int32_t m_window_count = kVqaHelperWindow;
    int32_t m_frame_rate = 30;
    VqaFrameResult m_window[kVqaHelperWindow] = {};
    FlashHistories m_flash;
};
