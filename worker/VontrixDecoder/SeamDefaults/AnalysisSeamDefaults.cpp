// Defaults of the seam in AnalysisSeam.h, used for every function that the frame conversion
// and the checks do not provide. Weak, so that a definition of theirs always wins.
#include <cmath>
#include <thread>

#include "AnalysisSeam.h"
#include "ProjectRecords.h"
#include "WorkerDecoder.h"

#define VONTRIX_SEAM_DEFAULT __attribute__((weak))

// Fills result values 0 to 4 from the frame's own data and counts the frame; no checksum of the
// picture is taken here.
VONTRIX_SEAM_DEFAULT void ComputeFrameCRC32(WorkerDecoder* d, InputState* is,
                                            PictureQueueEntry* entry, AVFrame* frame) {
    int64_t n = is->m_FrameCounter;
    // Progress goes out with every 100th frame, as the share of input bytes read: position
    // 3,000,000 of 12,000,000 gives 25. An unknown size or position gives 0.
    if (n % 100 == 0) {
        int64_t size = is->ic && is->ic->pb ? avio_size(is->ic->pb) : 0;
        int percent = size > 0 && entry->pos > 0 ? static_cast<int>(entry->pos * 100 / size) : 0;
        Vontrix_SetProgress(d->key, n, percent);
    }
    // pts is in seconds, so 1.04 is stored as 1040 ms; a frame without a time gets its number
    // instead.
    entry->result[1] = std::isnan(entry->pts) ? n : std::llround(entry->pts * 1000);
    entry->result[2] = frame->key_frame ? 1 : 0;
    entry->result[3] = frame->pict_type;
    entry->result[4] = frame->pkt_size;
    is->m_FrameCounter++;
    entry->result[0] = is->m_FrameCounter - 1;
}

VONTRIX_SEAM_DEFAULT void ConvertDecodedFrame(WorkerDecoder*, InputState*, PictureQueueEntry*,
                                              AVFrame*) {}
VONTRIX_SEAM_DEFAULT void AllocAnalysisPictures(WorkerDecoder*, InputState*, PictureQueueEntry*) {}
VONTRIX_SEAM_DEFAULT void AllocAnalysisBuffers(WorkerDecoder*, InputState*, PictureQueueEntry*) {}
VONTRIX_SEAM_DEFAULT void FreeAnalysisPictures(WorkerDecoder*, InputState*, PictureQueueEntry*) {}
VONTRIX_SEAM_DEFAULT void FreeAnalysisBuffers(WorkerDecoder*, InputState*, PictureQueueEntry*) {}

namespace {

std::thread g_release_thread;

// Gives every handed-over picture straight back, in ring order, until the decoder has
// ended and nothing is left with the checks.
void release_pictures(WorkerDecoder* d, InputState* is) {
    int next = 0;
    std::unique_lock<std::mutex> lock(is->analysis_mutex);
    for (;;) {
        PictureQueueEntry& e = is->pictq[next];
        int s = e.state;
        if (s == kPictureDecoded || s == kPictureReady) {
            e.state = kPictureDone;
            is->analysis_count--;
            next = (next + 1) % d->picture_queue_length;
            // signal_picture_queue is called without analysis_mutex held. The next slot is then
            // looked at afresh under the lock.
            lock.unlock();
            signal_picture_queue(is);
            lock.lock();
            continue;
        }
        // Tested after the slot, so a picture already handed over goes back first. The wait below
        // is limited to 100 ms, which lets an abort or the end of decoding be noticed without a
        // notification.
        if (is->abort_request || (!is->video_decoding_active && is->analysis_count == 0)) break;
        auto& cond = is->m_use_Preprocessor_thread ? is->preprocessor_cond : is->traditional_cond;
        cond.wait_for(lock, std::chrono::milliseconds(100));
    }
    is->analysis_input_done = 1;
    is->video_analysis_done = 1;
}

}  // namespace

VONTRIX_SEAM_DEFAULT void start_video_analysis_threads(WorkerDecoder* d, InputState* is) {
    // join_video_analysis_threads has to run before the next start: assigning to a std::thread
    // that is still joinable ends the process.
    g_release_thread = std::thread(release_pictures, d, is);
}

VONTRIX_SEAM_DEFAULT void join_video_analysis_threads(WorkerDecoder*, InputState*) {
    if (g_release_thread.joinable()) g_release_thread.join();
}

// A run without measured audio: zero streams are opened, and the queue and index lookups answer
// null and -1 to match.
VONTRIX_SEAM_DEFAULT int open_analysis_audio_streams(InputState*) { return 0; }
VONTRIX_SEAM_DEFAULT void start_analysis_audio_feed(WorkerDecoder*, InputState*) {}
VONTRIX_SEAM_DEFAULT PacketQueue* analysis_audio_queue(InputState*, int) { return nullptr; }
VONTRIX_SEAM_DEFAULT int analysis_audio_stream_index(InputState*, int) { return -1; }
VONTRIX_SEAM_DEFAULT void close_analysis_audio_streams(WorkerDecoder*, InputState*) {}
