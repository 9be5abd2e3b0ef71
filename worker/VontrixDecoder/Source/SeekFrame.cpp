#include "SeekFrame.h"

#include <cinttypes>
#include <cstdlib>

#include "WorkerDecoder.h"
#include "vontrix/decode_frame.h"

namespace {

constexpr int64_t kPollIntervalMs = 200;  // between polls of an empty decode list
constexpr int64_t kIdleLimitMs = 20000;   // an idle run ends after this
constexpr int64_t kIdleLimitSequenceMs = 50000;
constexpr int64_t kAheadFrames = 100;   // a frame this close ahead is decoded to
constexpr int64_t kFirstBackMs = 1000;  // first seek lands this far before the frame
constexpr int kMaxSeeksPerRequest = 8;  // each one twice as far back as the last
constexpr auto kRequestLimit = std::chrono::seconds(15);
constexpr int64_t kDefaultFrameMs = 40;

// One frame's duration in ms, rounded up.
int64_t frameMs(const InputState* is) {
    if (!is->video_st) return kDefaultFrameMs;
    AVRational r = is->video_st->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = is->video_st->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) return kDefaultFrameMs;
    return (1000 * static_cast<int64_t>(r.den) + r.num - 1) / r.num;
}

}  // namespace

SeekRequest SingleFrameSeeker::current() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_request;
}

void SingleFrameSeeker::publish(const SeekRequest& r) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_request = r;
}

bool SingleFrameSeeker::matches(const PictureQueueEntry& entry, int64_t tolerance_ms) const {
    const SeekRequest r = current();
    return entry.result[6] == r.crc && std::llabs(entry.result[1] - r.timestamp_ms) <= tolerance_ms;
}

void SingleFrameSeeker::giveUp(const char* why) {
    SeekRequest r = current();
    WorkerLog("single frame request given up (%s): frame %" PRId64 ", seeks %d", why, r.frame,
              m_seeks);
    publish(SeekRequest{});
}

void SingleFrameSeeker::seek(InputState* is, int64_t back_ms) {
    SeekRequest r = current();
    const int64_t position_us = std::max<int64_t>(0, (r.timestamp_ms - back_ms) * 1000);
    r.state = 2;
    publish(r);
    ++m_seeks;
    m_serialAtSeek = is->videoq.serial;
    // Time seek to the last key frame at or before the position (max bound = the position).
    is->seek_target = position_us;
    is->seek_relative = -2;
    is->seek_mode_flags = 0;
    WorkerLog("**** vontrix_stream_seek: frame %" PRId64 ", timestamp %" PRId64
              " ms, seek_target %" PRId64 " us, seek %d",
              r.frame, r.timestamp_ms, position_us, m_seeks);
    is->seek_request = 1;
    is->continue_read_cond.notify_all();
}

bool SingleFrameSeeker::fetch(WorkerDecoder* d, InputState* is, const PictureQueueEntry* entry) {
    const Clock::time_point now = Clock::now();
    if (now < m_nextPoll) return false;
    const VontrixDecodingOptions& opt = d->decoding_options();
    const VontrixThumbRequest mode{static_cast<uint32_t>(opt.store_frame_mode),
                                   static_cast<uint32_t>(opt.thumb_width),
                                   static_cast<uint32_t>(opt.thumb_height)};
    SeekRequest r;
    uint64_t frames = 0;
    uint32_t crc = 0, reserved = 0;
    const int32_t rc = Vontrix_GetNextFrame2decode(
        d->key, &r.frame, &frames, &crc, &r.seek_position, &r.timestamp_ms, &reserved, &mode);
    if (rc != 0 || r.frame < 0) {
        m_idleMs += kPollIntervalMs;
        m_nextPoll = now + std::chrono::milliseconds(kPollIntervalMs);
        const int64_t limit = is->image_sequence_input ? kIdleLimitSequenceMs : kIdleLimitMs;
        if (m_idleMs > limit) {
            WorkerLog("Single Frame Decoder Timeout");
            is->abort_request = 1;
            is->continue_read_cond.notify_all();
        }
        return false;
    }
    r.crc = crc;
    m_idleMs = 0;
    m_seeks = 0;
    m_requestStart = now;
    d->m_SeekFrame.target_frame_num = r.frame;
    d->m_SeekFrame.target_frame_crc = r.crc;
    WorkerLog("Vontrix_GetNextFrame2decode: ret: %d, m_SeekFrame.target_frame_num: %" PRId64
              ", m_SeekFrame.seek_start_pos = %" PRId64
              ",  m_SeekFrame.target_frame_crc = %" PRId64,
              rc, r.frame, r.seek_position, r.crc);
    // A frame shortly ahead of the current picture is reached by decoding on.
    const int64_t frame_ms = frameMs(is);
    const bool ahead = entry && entry->serial == is->videoq.serial && !is->seek_request &&
                       entry->result[1] <= r.timestamp_ms &&
                       r.timestamp_ms - entry->result[1] < kAheadFrames * frame_ms;
    r.state = 1;
    publish(r);
    if (!ahead) seek(is, kFirstBackMs);
    return true;
}

void SingleFrameSeeker::serve(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry) {
    // The reading thread owns the seek fields until it has taken the last seek; the pictures
    // shown meanwhile were decoded before it.
    if (is->abort_request || is->seek_request) return;
    if (current().state == 0 && !fetch(d, is, entry)) return;
    if (Clock::now() - m_requestStart > kRequestLimit) {
        giveUp("not found in time");
        return;
    }
    if (!entry) return;
    // Neighbours can share a CRC (it covers part of the picture): the time stamp must be the
    // nearest one, within half a frame of rounding.
    const int64_t tolerance = std::max<int64_t>(1, frameMs(is) / 2);
    if (matches(*entry, tolerance)) {
        WorkerLog("vontrix_store_frame_details - found m_SeekFrame.target_frame_num = %" PRId64,
                  current().frame);
        check_for_single_frame_store(d, is, entry);
        publish(SeekRequest{});
        return;
    }
    SeekRequest r = current();
    // Pictures decoded before the seek took effect say nothing about where it landed.
    if (r.state == 2 && entry->serial <= m_serialAtSeek) return;
    const bool landed = r.state == 2;
    if (landed) {
        r.state = 1;
        publish(r);
    }
    if (entry->result[1] <= r.timestamp_ms + tolerance) return;
    // Landed after the frame, or decoded past it without a match: start further back.
    if (m_seeks >= kMaxSeeksPerRequest) {
        giveUp(landed ? "every seek landed after it" : "passed without a match");
        return;
    }
    seek(is, kFirstBackMs << m_seeks);
}
