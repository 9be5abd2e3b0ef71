// Single-frame runs: the worker started by the library for one picture job stores the picture
// it was started for. A thumbnail run (target CREATE_FIRST_THUMBNAIL) stores the first picture
// that reaches the display step as "<output folder><video sub-stream GUID>_Thumb.jpg" and ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "SeekFrame.h"

struct InputState;
struct PictureQueueEntry;
struct WorkerDecoder;
namespace vontrix::worker {
struct FrameImageSource;
}

constexpr int64_t CREATE_FIRST_THUMBNAIL = -10;  // store the first picture as the thumbnail
constexpr int64_t CREATE_RUNTIME_THUMBS = -20;   // thumbnails every n-th frame of an analysis
constexpr int64_t kNoFrameRequest = -1;

// Seek modes (FFmpeg seek flags).
constexpr int kSeekByTime = 0;
constexpr int kSeekByBytes = 2;
constexpr int kSeekByFrame = 8;

// The run's single-frame target. Written by the main thread (display step); atomics because
// the decoding thread reads it too.
struct SeekFrame {
    std::atomic<int64_t> target_frame_num{kNoFrameRequest};
    std::atomic<int64_t> target_frame_crc{0};  // CRC-32 of the target (result column 6)
    std::atomic<int64_t> seek_start_pos{0};    // input byte position; -1 no seek needed
    std::atomic<int> seek_mode{kSeekByBytes};
    std::atomic<int> seek_in_progress{0};  // 0 idle, 1 target expected, 2 seeking
    std::atomic<int> active{0};            // single-frame service on; off once a run is done
    SingleFrameSeeker seeker;              // requests of the decode list and their seeks
};

// Takes the target from the decoding options at the start of a run and logs it.
void init_seek_frame(WorkerDecoder* d);

// Display step of a single-frame run: takes requests from the decode list and offers each
// displayed picture to the store; entry is null when no picture is queued.
void serve_single_frames(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);

// 1 when the run serves the decode list (it waits at the end of the input for further
// requests instead of ending), else 0.
int serves_decode_list(const WorkerDecoder* d);

// Stores the entry when it is the requested picture; 1 when stored, else 0. After the first
// thumbnail the run ends (abort request and end of input).
int check_for_single_frame_store(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);

// The entry's picture as the checks see it (the deep picture for sources above 8 bits), for
// the frame store; false when the entry holds no converted picture.
bool entry_image_source(const PictureQueueEntry& entry, vontrix::worker::FrameImageSource& out);

// 1 when the run was started by the library for one picture job (its slot is freed at exit).
int is_single_frame_job(const WorkerDecoder* d);
