/*
 * Opens and closes the decoders of an input's streams and runs the thread that decodes video.
 * stream_component_open passes audio and subtitles on to their own modules; for video it opens the
 * decoder, starts the packet queue and launches the thread. That thread takes frames from
 * decode_video_frame and passes them to enqueue_picture until either reports a negative result.
 * The queue's serial tells packets queued before a flush from those after it, and the send/receive
 * state in g_video relies on it. Closing has to stop and join the thread before anything it uses
 * is freed.
 */
#include "StreamComponent.h"

#include <chrono>
#include <cmath>

#include "Subtitles.h"
#include "ListeningAudio.h"
#include "OptionHelpers.h"
#include "PacketQueue.h"
#include "WorkerDecoder.h"

namespace {

// Send/receive state of the video decoder (video decoding thread only).
struct VideoDecoderState {
    AVPacket* pending = nullptr;  // packet the decoder refused (EAGAIN), sent again first
    // Queue serial that came with the packet taken last. Frames are taken from the decoder only
    // while it equals the queue's current serial.
    int pkt_serial = -1;
    int finished = 0;
};
VideoDecoderState g_video;

void video_decode_thread(InputState* is);

}  // namespace

// For JPEG 2000 without that decoder the choice falls through to FFmpeg's default for the codec
// id, so null means that no decoder exists at all.
const AVCodec* choose_decoder(const AVCodecParameters* par) {
    if (par->codec_id == AV_CODEC_ID_JPEG2000) {
        WorkerLog("opening 'libopenjpeg' decoder");
        const AVCodec* c = avcodec_find_decoder_by_name("libopenjpeg");
        if (!c) {
            WorkerLog("cannot open 'libopenjpeg' decoder");
            c = avcodec_find_decoder_by_name("libopenjpeg");
        }
        if (c) return c;
    }
    return avcodec_find_decoder(par->codec_id);
}

int open_stream_decoder(InputState* is, AVStream* st, AVCodecContext** out) {
    const AVCodec* codec = choose_decoder(st->codecpar);
    if (!codec) {
        av_log(nullptr, AV_LOG_WARNING, "No codec could be found with id %d\n",
               st->codecpar->codec_id);
        return -1;
    }
    AVCodecContext* avctx = avcodec_alloc_context3(codec);
    if (!avctx) return AVERROR(ENOMEM);
    int ret = avcodec_parameters_to_context(avctx, st->codecpar);
    if (ret < 0) {
        avcodec_free_context(&avctx);
        return ret;
    }
    // Tells the decoder the unit of the packet timestamps it will receive.
    avctx->pkt_timebase = st->time_base;
    avctx->codec_id = codec->id;
    avctx->workaround_bugs = 1;
    avctx->error_concealment = 3;
    AVDictionary* opts = filter_stream_codec_options(codec_opts, codec->id, is->ic, st, codec);
    // A thread count among the filtered options takes precedence; only without one does the
    // priority decide. A priority of 10 still gives 2 threads, 11 gives auto.
    if (!av_dict_get(opts, "threads", nullptr, 0)) {
        bool autothreads = m_vontrix_decoder.vontrix.performance_priority > 10;
        WorkerLog(autothreads ? "threads = auto" : "threads = 2");
        av_dict_set(&opts, "threads", autothreads ? "auto" : "2", 0);
    }
    ret = avcodec_open2(avctx, codec, &opts);
    if (ret >= 0) {
        // avcodec_open2 removes the options it used, so an entry left over is one the decoder does
        // not know, and the open counts as failed.
        if (const AVDictionaryEntry* t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
            av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
            ret = AVERROR_OPTION_NOT_FOUND;
        }
    }
    av_dict_free(&opts);
    if (ret < 0) {
        avcodec_free_context(&avctx);
        return ret < 0 ? ret : -1;
    }
    *out = avctx;
    return 0;
}

int stream_component_open(InputState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return -1;
    AVStream* st = ic->streams[stream_index];
    enum AVMediaType type = st->codecpar->codec_type;
    // The index is remembered before the decoder is opened, so it is kept even when opening fails.
    if (type == AVMEDIA_TYPE_VIDEO)
        is->last_video_stream = stream_index;
    else if (type == AVMEDIA_TYPE_AUDIO)
        is->last_audio_stream = stream_index;
    if (type == AVMEDIA_TYPE_AUDIO) return listening_audio_open(is, stream_index);
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        is->last_subtitle_stream = stream_index;
        return subtitle_open(is, stream_index);
    }
    if (type != AVMEDIA_TYPE_VIDEO) return -1;
    AVCodecContext* avctx = nullptr;
    int ret = open_stream_decoder(is, st, &avctx);
    if (ret < 0) return ret;
    // Undoes the AVDISCARD_ALL set by an earlier close; otherwise the demuxer would go on dropping
    // the packets of a reopened stream.
    st->discard = AVDISCARD_DEFAULT;
    is->video_stream = stream_index;
    is->video_st = st;
    is->video_avctx = avctx;
    // The decoder state and the queue have to be ready before the thread starts, since it uses
    // both at once. The active flag is also set here, so that no gap shows between the launch and
    // the thread's first statements.
    g_video = VideoDecoderState{};
    packet_queue_start(&is->videoq);
    is->video_decoding_active = 1;
    is->video_decode_thread = std::thread(video_decode_thread, is);
    is->attachments_request = 1;
    return 0;
}

void stream_component_close(InputState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (!ic || stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return;
    if (stream_index == is->audio_stream && is->listening) return listening_audio_close(is);
    if (stream_index == is->subtitle_stream) return subtitle_close(is);
    if (stream_index != is->video_stream) return;
    // An aborted queue makes packet_queue_get fail and also ends the pause wait, so the thread can
    // leave its loop and the join below returns.
    packet_queue_abort(&is->videoq);
    signal_picture_queue(is);
    if (is->video_decode_thread.joinable()) is->video_decode_thread.join();
    packet_queue_flush(&is->videoq);
    // Freed after the join because the thread uses the refused packet and the decoder context
    // without a lock.
    av_packet_free(&g_video.pending);
    ic->streams[stream_index]->discard = AVDISCARD_ALL;
    avcodec_free_context(&is->video_avctx);
    is->video_st = nullptr;
    is->video_stream = -1;
}

// Alternates between taking a frame and feeding a packet. Frames are asked for first; on EAGAIN
// one more packet goes in and the loop starts over. The result 0 covers both a drained decoder and
// a decoding error, and the caller simply calls again.
int decode_video_frame(InputState* is, AVFrame* frame, int* serial) {
    AVCodecContext* avctx = is->video_avctx;
    for (;;) {
        if (g_video.pkt_serial == is->videoq.serial) {
            int ret = avcodec_receive_frame(avctx, frame);
            if (ret >= 0) {
                // Replaces the raw timestamp by FFmpeg's estimate, which can fill in a missing or
                // broken one.
                frame->pts = frame->best_effort_timestamp;
                *serial = g_video.pkt_serial;
                return 1;
            }
            if (ret == AVERROR_EOF) {
                // Records which serial has been decoded to its end. The flush takes the decoder
                // out of its drained state, in which it would refuse packets that follow.
                is->video_finished_serial = g_video.pkt_serial;
                avcodec_flush_buffers(avctx);
                return 0;
            }
            if (ret != AVERROR(EAGAIN)) return 0;
        }
        // A packet refused earlier goes first, to keep the decoding order; its serial is still the
        // one in pkt_serial.
        AVPacket* pkt = g_video.pending;
        g_video.pending = nullptr;
        if (!pkt) {
            int s = 0;
            if (packet_queue_get(&is->videoq, &pkt, true, &s) < 0) return -1;
            g_video.pkt_serial = s;
        }
        // Marks a break in the stream: the decoder drops its old references and delayed frames,
        // and the finished mark is withdrawn.
        if (is_flush_packet(pkt)) {
            avcodec_flush_buffers(avctx);
            is->video_finished_serial = -1;
            av_packet_free(&pkt);
            continue;
        }
        // The queue has moved on since this packet was queued, for example packet serial 3 with
        // the queue at 4, so decoding it would yield an outdated picture.
        if (g_video.pkt_serial != is->videoq.serial) {
            av_packet_free(&pkt);
            continue;
        }
        // An empty packet marks the end of the stream: drain the decoder.
        int ret = avcodec_send_packet(avctx, pkt->size ? pkt : nullptr);
        if (ret == AVERROR(EAGAIN)) {
            g_video.pending = pkt;  // take frames first, then send it again
            continue;
        }
        av_packet_free(&pkt);
    }
}

namespace {

void video_decode_thread(InputState* is) {
    AVFrame* frame = av_frame_alloc();
    AVStream* st = is->video_st;
    AVRational tb = st->time_base;
    AVRational rate = av_guess_frame_rate(is->ic, st, nullptr);
    is->video_decoding_active = 1;
    while (frame) {
        // Pausing is polled every 10 ms; the abort test lets a paused run be closed.
        while (is->pause_request && !is->videoq.aborted)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        av_frame_unref(frame);
        int serial = 0;
        int ret = decode_video_frame(is, frame, &serial);
        if (ret < 0) break;
        if (ret == 0) continue;
        // One frame's duration is the inverse of the rate: 30000/1001 gives 1001/30000, about
        // 0.0334 s. An unknown rate gives 0.
        double duration = rate.num && rate.den ? av_q2d(AVRational{rate.den, rate.num}) : 0;
        // Timestamps become seconds: 180000 in a time base of 1/90000 is 2.0. A missing one is
        // passed on as NaN.
        double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
        if (enqueue_picture(&m_vontrix_decoder, is, frame, pts, duration, frame->pkt_pos, serial) <
            0)
            break;
    }
    // Cleared before the mutex below is taken, so a check holding analysis_mutex either sees the
    // cleared flag or is already waiting when the notification comes.
    is->video_decoding_active = 0;
    av_frame_free(&frame);
    // Wake the checks so that they see the end of decoding.
    std::lock_guard<std::mutex> lock(is->analysis_mutex);
    is->preprocessor_cond.notify_all();
    is->traditional_cond.notify_all();
}

}  // namespace
