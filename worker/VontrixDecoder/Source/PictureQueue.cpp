// The picture queue: hand-over of decoded pictures to the display and the checks.
#include <SDL/SDL.h>

#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "AnalysisSeam.h"
#include "DecoderMessageLog.h"
#include "EventLoop.h"
#include "SdiOutput.h"
#include "WorkerDecoder.h"

// Wakes all waiters, since two different waits in enqueue_picture sleep on this condition
// variable. The count is raised under the mutex because the analysis wait compares it with the
// value read earlier, so a signal sent before that wait starts still ends it.
void signal_picture_queue(InputState* is) {
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    is->pictq_signals++;
    is->pictq_cond.notify_all();
}

// A negative filter passes no frame, 0 passes all and 1 passes key frames. From 2 on the filter is
// a step: with 5 the counters 0, 5 and 10 pass and 6 does not.
static bool frame_passes_filter(int filter, const AVFrame* frame, int64_t counter) {
    if (filter < 0) return false;
    if (filter == 0) return true;
    if (filter == 1) return frame->key_frame != 0;
    return counter % filter == 0;
}

// Converts the pixel format and not the size: source and target both use the entry's width and
// height, so the caller must have set these to the frame's size before.
static void scale_into_overlay(InputState* is, PictureQueueEntry* vp, AVFrame* frame) {
    SDL_Overlay* ov = vp->overlay;
    SDL_LockYUVOverlay(ov);
    // YV12 holds V before U.
    uint8_t* data[4] = {ov->pixels[0], ov->pixels[2], ov->pixels[1], nullptr};
    int linesize[4] = {ov->pitches[0], ov->pitches[2], ov->pitches[1], 0};
    // The cached context is reused while size and format stay the same. When they change, the old
    // one is freed and another returned, so the result must be stored back.
    is->img_convert_ctx = sws_getCachedContext(
        is->img_convert_ctx, vp->width, vp->height, static_cast<AVPixelFormat>(frame->format),
        vp->width, vp->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!is->img_convert_ctx) {
        av_log(nullptr, AV_LOG_FATAL, "Cannot initialize the conversion context\n");
        exit(1);
    }
    sws_scale(is->img_convert_ctx, frame->data, frame->linesize, 0, vp->height, data, linesize);
    SDL_UnlockYUVOverlay(ov);
}

// Fills the entry at write_index and publishes it last, by raising analysis_count or picture_count
// under its mutex. Returns -1 when the video queue was aborted, otherwise 0, also for a picture
// that was filtered out or that nothing displays.
int enqueue_picture(WorkerDecoder* d, InputState* is, AVFrame* frame, double pts, double duration,
                    int64_t pos, int serial) {
    const RunSettings& v = d->vontrix;
    const int qlen = d->picture_queue_length;
    {
        std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
        is->watch_dog_decoding_waiting_time_ms = 0;
    }
    if (v.analyse_video) {
        // The checks give pictures back under the analysis mutex and then signal the queue;
        // the signal count closes the gap between the test and the wait.
        for (;;) {
            uint64_t seen;
            {
                std::lock_guard<std::mutex> lock(is->pictq_mutex);
                seen = is->pictq_signals;
            }
            {
                std::lock_guard<std::mutex> lock(is->analysis_mutex);
                // With a queue length of 10 the picture goes on at a count of 6 and waits at 7. An
                // abort also leaves the loop here and is answered by the common test after both
                // waits.
                if (is->analysis_count < qlen - 3 || is->videoq.aborted) break;
            }
            std::unique_lock<std::mutex> lock(is->pictq_mutex);
            // A timeout is no failure: after one second at most the loop tests the analysis count
            // again.
            is->pictq_cond.wait_for(lock, std::chrono::milliseconds(1000), [&] {
                return is->pictq_signals != seen || is->videoq.aborted;
            });
        }
    }
    {
        std::unique_lock<std::mutex> lock(is->pictq_mutex);
        // One entry stays out of use, so a queue length of 3 waits at a picture count of 2.
        // Analysis runs do not raise picture_count in this function; the wait above limits them.
        while (is->picture_count >= qlen - 1 && !is->videoq.aborted)
            is->pictq_cond.wait_for(lock, std::chrono::milliseconds(1000));
    }
    if (is->videoq.aborted) return -1;

    PictureQueueEntry* vp = &is->pictq[is->write_index];
    vp->sar = frame->sample_aspect_ratio;
    vp->frame_width = frame->width;
    vp->frame_height = frame->height;
    vp->output_width = frame->width;
    vp->output_height = frame->height;

    if (v.display_video &&
        ((!vp->overlay && !display_is_dummy()) || vp->reallocate || !vp->allocated ||
         vp->width != frame->width || vp->height != frame->height)) {
        vp->width = frame->width;
        vp->height = frame->height;
        {
            std::lock_guard<std::mutex> lock(is->pictq_mutex);
            // Cleared before the event is pushed. In the other order the answer to the event could
            // be overwritten and the wait below would go on until an abort.
            vp->allocated = 0;
        }
        push_worker_event(kEventAllocPicture, is);
        std::unique_lock<std::mutex> lock(is->pictq_mutex);
        // The wait runs in steps because abort_request can be set without a signal on this
        // condition variable, as stream_close does.
        while (!vp->allocated && !is->videoq.aborted && !is->abort_request)
            is->pictq_cond.wait_for(lock, std::chrono::milliseconds(100));
        if (is->videoq.aborted) return -1;
    }
    if (vp->overlay) scale_into_overlay(is, vp, frame);
    if (v.sdi_output) {
        // The checks own the entries of an analysis run: its SDI output takes pictures of
        // its own.
        if (v.analyse_video)
            OfferSdiOutputPicture(is, frame, pts);
        else
            KeepSdiOutputPicture(&vp->sdi_frame, frame);
    }

    vp->pos = pos;
    vp->serial = serial;
    vp->pts = pts;
    vp->duration = duration;
    vp->interlaced = frame->interlaced_frame;
    is->last_interlaced = frame->interlaced_frame;

    if (v.analyse_video || v.single_frame_run) {
        // The analysis size is kept apart from width and height, which the display branch above
        // may already have changed to the new size. An analysis width of 0 means that the entry
        // has no analysis buffers to free.
        if (vp->analysis_width != frame->width || vp->analysis_height != frame->height) {
            if (vp->analysis_width) {
                FreeAnalysisPictures(d, is, vp);
                FreeAnalysisBuffers(d, is, vp);
            }
            vp->width = frame->width;
            vp->height = frame->height;
            AllocAnalysisPictures(d, is, vp);
            AllocAnalysisBuffers(d, is, vp);
            vp->analysis_width = frame->width;
            vp->analysis_height = frame->height;
        }
        ComputeFrameCRC32(d, is, vp, frame);
        ConvertDecodedFrame(d, is, vp, frame);
    }

    if (v.analyse_video) {
        int64_t counter = is->m_FrameCounter;
        av_log(nullptr, AV_LOG_DEBUG, "Frame# %lld\n", static_cast<long long>(counter));
        // The errors logged since the previous picture are this frame's.
        vp->result[VONTRIX_VIDEO_CHECK_SYNTAX_ERR] = take_frame_syntax_errors();
        g_message_log_frame = counter;
        // A frame that does not pass leaves write_index where it is, so the next picture
        // overwrites this entry and the checks do not see it.
        if (frame_passes_filter(v.frame_filter, frame, counter)) {
            is->write_index = (is->write_index + 1) % qlen;
            std::lock_guard<std::mutex> lock(is->analysis_mutex);
            // With a preprocessor thread the picture is first handed to that stage as decoded;
            // without one it is ready for the checks at once. The state is set under the same
            // mutex as the count.
            if (is->m_use_Preprocessor_thread) {
                vp->state = kPictureDecoded;
                is->preprocessor_cond.notify_all();
            } else {
                vp->state = kPictureReady;
                is->traditional_cond.notify_all();
            }
            is->analysis_count++;
        }
    } else if (vp->overlay || v.single_frame_run || (v.display_video && vp->allocated)) {
        is->write_index = (is->write_index + 1) % qlen;
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        is->picture_count++;
    }
    return 0;
}

// Gives the shown entry back and wakes a decoder waiting for room. The caller must hold a counted
// picture, since the count is lowered without a test for 0.
void picture_queue_next(InputState* is) {
    is->read_index = (is->read_index + 1) % m_vontrix_decoder.picture_queue_length;
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    is->picture_count--;
    is->pictq_signals++;
    is->pictq_cond.notify_all();
}
