// Seek and frame recognition of a single-frame decoder run: requests come from the project's
// decode list; the run seeks before each requested frame, decodes forward and recognises the
// frame by its CRC and its time stamp (so that black, bars and frozen runs serve the frame
// asked for), then hands it to the frame store.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

struct InputState;
struct PictureQueueEntry;
struct WorkerDecoder;

// The request being served; published under a lock so that no thread reads half of it.
struct SeekRequest {
    int64_t frame = -1;          // frame number of the request; -1 none
    int64_t crc = 0;             // CRC-32 of the frame (result column 6)
    int64_t timestamp_ms = 0;    // its time stamp (result column 1)
    int64_t seek_position = -1;  // byte position of an earlier key frame (column 5)
    int state = 0;               // 0 idle, 1 frame expected in the decoded pictures, 2 seeking
};

// Per-run seek state, owned by the display step.
class SingleFrameSeeker {
  public:
    SeekRequest current() const;
    void publish(const SeekRequest& r);

    // Takes the next request when none is served, and recognises and stores the requested
    // frame among the displayed pictures (entry may be null when none is queued).
    void serve(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);

  private:
    using Clock = std::chrono::steady_clock;

    bool fetch(WorkerDecoder* d, InputState* is, const PictureQueueEntry* entry);
    void seek(InputState* is, int64_t back_ms);
    bool matches(const PictureQueueEntry& entry, int64_t tolerance_ms) const;
    void giveUp(const char* why);

    mutable std::mutex m_lock;
    SeekRequest m_request;
    int m_seeks = 0;                 // seeks made for the current request
    int m_serialAtSeek = -1;         // video queue serial when the last seek was asked
    int64_t m_idleMs = 0;            // time spent polling an empty decode list
    Clock::time_point m_nextPoll{};  // when the decode list is polled again
    Clock::time_point m_requestStart{};
};
