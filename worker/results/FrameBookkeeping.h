// Frame identity: the pipeline's own columns 0 to 6 of every video result record (frame
// number, timestamp, key-frame flag, picture type, packet size, seek position, CRC), the frame
// counter and the progress figure, computed on the video decoding thread.
#pragma once

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFrame;

namespace vontrix::worker {

constexpr int64_t kNoSegmentDuration = INT64_MIN;  // segment without an end

// The run's segment window, in microseconds of presentation time.
struct SegmentWindow {
    int64_t start_us = 0;
    int64_t duration_us = kNoSegmentDuration;

    // Whether a frame with this timestamp (ms) lies inside the window.
    bool contains(int64_t timestamp_ms) const;
    // Whether a timestamp (ms) lies past the window's end.
    bool passed(int64_t timestamp_ms) const;
};

// What the decoder knows of a frame beside the picture itself.
struct FrameFacts {
    double pts_seconds = NAN;     // presentation time; NaN when there is none
    int64_t packet_size = 0;      // bytes of the packet that carried the frame
    int64_t position = -1;        // input byte position of that packet
    AVRational frame_rate{0, 1};  // the stream's r_frame_rate; 0/x when unknown
};

// Columns 0 to 6 of a frame, in the order of its result record.
struct FrameIdentity {
    int64_t column[7] = {};
    bool interlaced = false;
    bool used_pts = false;  // the timestamp came from the presentation time
};

// Per-run state: the frame counter and the last three key-frame positions.
class FrameBookkeeper {
  public:
    // Identifies one frame: fills the columns, counts it when inside the window.
    // The CRC is taken over the frame's first plane (frameCrc).
    FrameIdentity identify(const AVFrame* frame, const FrameFacts& facts,
                           const SegmentWindow& window);

    int64_t frameCounter() const { return m_frameCounter; }
    void setFrameCounter(int64_t value) { m_frameCounter = value; }
    // Calls made so far (the first 100 report their time source).
    int64_t calls() const { return m_calls; }

  private:
    int64_t m_frameCounter = 0;             // frames counted so far
    int64_t m_keyPositions[3] = {0, 0, 0};  // input byte positions, oldest first
    int64_t m_calls = 0;
};

// Timestamp in ms of frame n: the presentation time when there is one, else from the rate.
int64_t frameTimestampMs(double pts_seconds, AVRational frame_rate, int64_t n, bool* used_pts);

// Where the progress figure of frame n comes from.
struct ProgressSource {
    int64_t frame = 0;               // n, the frame counter before this frame
    int64_t position = 0;            // input byte position of the frame's packet
    int64_t input_size = 0;          // bytes of the input; 0 or less when unknown
    int32_t processes_per_file = 0;  // chunk count; 0 = not chunked
    int64_t chunk_start = 0;         // byte position where this chunk starts
    bool dektec = false;             // DekTec card input
    int64_t dektec_duration_s = 0;   // planned run time of a card input
    AVRational frame_rate{0, 1};
    bool image_sequence = false;
    int64_t sequence_frames = 0;  // frames of the sequence in this run
};

// Whether frame n reports progress (every 100th frame, also the first).
inline bool progressDue(int64_t n) { return n % 100 == 0; }

// Percentage done, 0 to 100.
int32_t progressPercent(const ProgressSource& source);

}  // namespace vontrix::worker
