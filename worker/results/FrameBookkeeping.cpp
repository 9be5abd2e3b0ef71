/*
 * Gives each decoded frame its identity columns and works out how far the run has come.
 * FrameBookkeeper::identify must see the frames in decoding order, since the counter and the
 * key-frame positions carry over from call to call. SegmentWindow decides which frames are
 * counted, using the timestamp from frameTimestampMs.
 */
#include "FrameBookkeeping.h"

#include <algorithm>

#include "FrameCrc.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vontrix::worker {

bool SegmentWindow::contains(int64_t timestamp_ms) const {
    // The default window also takes negative timestamps, which the start test below would reject.
    if (start_us == 0 && duration_us == kNoSegmentDuration) return true;
    if (timestamp_ms < start_us / 1000) return false;
    // The end is inclusive: start 1 s and duration 2 s take 1000 to 3000 ms.
    return duration_us == kNoSegmentDuration || timestamp_ms <= (start_us + duration_us) / 1000;
}

bool SegmentWindow::passed(int64_t timestamp_ms) const {
    return duration_us != kNoSegmentDuration && timestamp_ms > (start_us + duration_us) / 1000;
}

int64_t frameTimestampMs(double pts_seconds, AVRational frame_rate, int64_t n, bool* used_pts) {
    const double noTime = static_cast<double>(INT64_MIN);
    const bool hasPts =
        !std::isnan(pts_seconds) && pts_seconds != noTime && std::isfinite(pts_seconds);
    if (used_pts) *used_pts = hasPts;
    if (hasPts) return std::llround(pts_seconds * 1000.0);
    // At 25/1, frame 50 gives 2000 ms. Without a usable rate the frame number itself is returned.
    if (frame_rate.num != 0 && frame_rate.den != 0)
        return static_cast<int64_t>(double(frame_rate.den) * 1000.0 / double(frame_rate.num) *
                                    double(n));
    return n;
}

FrameIdentity FrameBookkeeper::identify(const AVFrame* frame, const FrameFacts& facts,
                                        const SegmentWindow& window) {
    FrameIdentity id;
    const int64_t n = m_frameCounter;
    id.column[6] = frameCrc(frame);
    id.column[2] = frame && frame->key_frame ? 1 : 0;
    id.column[4] = facts.packet_size;
    id.column[3] = frame ? frame->pict_type : 0;
    id.interlaced = frame && frame->interlaced_frame;
    id.column[1] = frameTimestampMs(facts.pts_seconds, facts.frame_rate, n, &id.used_pts);
    // Shifts the history for frames outside the window too. With key frames at 100, 500 and 900,
    // column 5 becomes 100 at the third; until then it is 0.
    if (id.column[2]) {
        m_keyPositions[0] = m_keyPositions[1];
        m_keyPositions[1] = m_keyPositions[2];
        m_keyPositions[2] = facts.position;
    }
    id.column[5] = m_keyPositions[0];
    if (window.contains(id.column[1])) ++m_frameCounter;
    // The first counted frame gets 0. A frame outside the window repeats the last counted number,
    // or gives -1 when the counter is still 0.
    id.column[0] = m_frameCounter - 1;
    ++m_calls;
    return id;
}

int32_t progressPercent(const ProgressSource& s) {
    int64_t p = 0;
    if (s.dektec) {
        int64_t elapsed = 1;
        if (s.frame_rate.num != 0 && s.frame_rate.den != 0)
            elapsed = s.frame * std::llround(1000.0 * s.frame_rate.den / s.frame_rate.num) / 1000;
        p = s.dektec_duration_s != 0 ? elapsed * 100 / s.dektec_duration_s : 0;
    } else if (s.image_sequence) {
        p = s.frame >= 0 && s.sequence_frames != 0 ? s.frame * 100 / s.sequence_frames : 0;
    } else if (s.processes_per_file != 0) {
        // An input of 1000 bytes in 4 chunks gives shares of 250; position 600 in the chunk
        // starting at 500 is 40 percent.
        const int64_t share = s.input_size / s.processes_per_file;
        p = share >= 1 ? (s.position - s.chunk_start) * 100 / share : 0;
    } else {
        p = s.input_size > 0 ? s.position * 100 / s.input_size : 0;
    }
    // Needed because a position may lie before the chunk's start or past its share.
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, 100));
}

}  // namespace vontrix::worker
