// Analysis frames of one analysed audio (one stream, or all streams merged): gathers
// interleaved signed 16-bit samples into frames of the integration time, measures each frame
// and hands one AudioFrameResult per frame to a sink.
//
// Frame k covers the sample frames from floor(k x rate x T / 1000) on, so frames always hold
// whole sample frames of every channel and their timestamps (k x T ms) never drift from the
// samples, whatever the rate.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "AudioMeasures.h"
#include "LoudnessMeter.h"
#include "LoudnessProgram.h"
#include "TruePeak.h"
#include "vontrix/records.h"

namespace vontrix::audio {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

struct AudioAnalysisSetup {
    int sample_rate = 0;     // Hz
    int channels = 0;        // 1 to 16
    int integration_ms = 0;  // analysis frame length, ms
    // What to measure besides levels and loudness.
    bool true_peak = false;
    bool spectrum = false;
    bool phase = false;
    // Loudness only inside [start, start + length] ms of frame time; length below 1: no end.
    // Without a window every frame is measured.
    bool loudness_window = false;
    int loudness_start_ms = 0;
    int loudness_length_ms = 0;
    int64_t start_time_ms = kNoTime;  // added to every timestamp when set
    // Frame numbers count from the first frame whose timestamp reaches this (ms); <= 0 or
    // kNoTime: from the first frame.
    int64_t segment_start_ms = kNoTime;
    const LoudnessProgramList* programs = nullptr;  // may be null: no loudness
    // The last frame made waits for finish(), which adds the true peak of the stream's last
    // samples (they are still within the oversampling filter's delay when the frame is made).
    bool hold_last_frame = false;
};

enum AudioAnalysisError : int {
    kAudioBadFormat = -2,     // rate or channel count out of range
    kAudioBadFrameSize = -3,  // integration time gives no whole sample frame, or too large
    kAudioNoMemory = -12,
};

class AudioFrameSink {
  public:
    virtual ~AudioFrameSink() = default;
    virtual void onFrame(const AudioFrameResult& result) = 0;
};

class AudioFrameAnalyser {
  public:
    static constexpr int64_t kMaxFrameBytes = 64 << 20;

    // Prepares the frames and meters; 0 or an AudioAnalysisError. A program whose meter cannot
    // be set up is skipped (its channels keep the loudness defaults).
    int open(const AudioAnalysisSetup& setup);
    bool is_open() const { return m_open; }
    const AudioAnalysisSetup& setup() const { return m_setup; }

    // Appends `frames` sample frames and measures every frame completed. `position` goes into
    // each result's head. Returns the number of results made.
    int feed(const int16_t* samples, int64_t frames, int64_t position, AudioFrameSink& sink);

    // End of the stream: hands over the frame held back (hold_last_frame), with the true peak
    // of the samples still in the filter. Returns the number of results made (0 or 1).
    int finish(AudioFrameSink& sink);

    int64_t frames_made() const { return m_index; }
    int64_t first_index() const { return m_first_index; }
    // Sample frames of frame k (k counted from 0).
    int64_t frame_length(int64_t k) const { return frame_start(k + 1) - frame_start(k); }
    int64_t frame_start(int64_t k) const;
    // Sample frames of the largest frame.
    int64_t max_frame_length() const { return m_max_length; }
    // The meter of program i, for inspection.
    const LoudnessMeter& meter(int i) const { return m_meters[i]; }

  private:
    void measure(int64_t position, AudioFrameSink& sink);

    AudioAnalysisSetup m_setup;
    bool m_open = false;
    int m_programs = 0;
    LoudnessMeter m_meters[kMaxLoudnessPrograms];
    TruePeakMeter m_true_peak;
    std::vector<int16_t> m_frame;  // the frame being gathered, interleaved
    int64_t m_fill = 0;            // sample frames gathered
    int64_t m_index = 0;           // frames made so far
    int64_t m_first_index = -1;
    int64_t m_max_length = 0;
    AudioFrameResult m_result = {};
    AudioFrameResult m_held = {};  // the last frame made, with hold_last_frame
    bool m_holding = false;
};

}  // namespace vontrix::audio
