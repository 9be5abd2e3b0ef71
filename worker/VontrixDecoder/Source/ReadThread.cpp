/*
 * Carries an input from opening to its final reports on a thread of its own. stream_open starts
 * read_thread, which opens and probes the input, chooses streams, opens their decoders and then
 * moves packets into the queues until the end, an error or an abort. Other threads steer it
 * through flags in InputState for abort, pause and seek, and the watchdog's flags break off
 * blocking FFmpeg calls through the interrupt callback. Each way out of read_thread passes through
 * final_reports, which pushes the quit event. stream_close joins the threads before it frees the
 * queues, pictures and I/O they use.
 */
#include "ReadThread.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AnalysisSeam.h"
#include "AsiCapture.h"
#include "AudioDisplay.h"
#include "CustomIo.h"
#include "DekTecInput.h"
#include "DpxSequence.h"
#include "DecoderMessageLog.h"
#include "EventLoop.h"
#include "FormatProbeOutput.h"
#include "ListeningAudio.h"
#include "NetworkInput.h"
#include "OptionHelpers.h"
#include "PacketQueue.h"
#include "RawInput.h"
#include "SdiFrameCapture.h"
#include "StreamComponent.h"
#include "StreamInfo.h"
#include "Watchdog.h"
#include "WorkerDecoder.h"

namespace {

constexpr int64_t kAudioAnalysisQueueLimit = 300LL * 1024 * 1024;  // bytes
constexpr int64_t kUnlimitedQueueLimit = 600LL * 1024 * 1024;      // bytes
constexpr int kMinAudioPackets = 25;                               // per audio queue
constexpr int kMinVideoPackets = 250;
constexpr int kMinSubtitlePackets = 25;
constexpr int kAsiIoBufferSize = 0x600000;  // custom I/O buffer of a transport stream from a card
constexpr int kRingReader = 2;              // role of a project reading another's ring
constexpr int kAsiProbeIdleMs = 2000;       // a card's stream probe waits for its end in steps

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits without a condition, so it may return early. The callers loop and test their state again,
// and a missed notification costs no more than the given time.
void wait_continue_reading(InputState* is, int ms) {
    std::unique_lock<std::mutex> lock(is->continue_read_mutex);
    is->continue_read_cond.wait_for(lock, std::chrono::milliseconds(ms));
}

// Also clears the timeout flag: while it is set, decode_interrupt_callback breaks off each
// blocking FFmpeg call, so a new phase could not begin. read_thread passes 0 while connecting and
// probing and -1 once the stream information is there.
void reset_watch_dog_connect(InputState* is, int counter) {
    std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
    is->watch_dog_connect_waiting_time_ms = counter;
    is->watch_dog_connection_timeout_reached = 0;
}

void set_error(int code) { Vontrix_SetError(m_vontrix_decoder.key, code, 1); }

// The decoder's (or the system's) words for an FFmpeg error, kept for the service to answer.
void set_error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE + 32];
    // av_strerror answers negative for a code it has no text for. The code is then turned back
    // into a system error number and described by the system.
    if (av_strerror(err, text, sizeof text) < 0)
        std::snprintf(text, sizeof text, "%s", std::strerror(AVUNERROR(err)));
    Vontrix_SetErrorText(m_vontrix_decoder.key, text);
}

// The error stored in the project now, 0 when none.
int stored_error() {
    auto status = std::make_unique<VontrixProjectInfo>();
    // A failed status query also answers 0, so callers cannot tell it from a project without an
    // error.
    return Vontrix_GetStatus(m_vontrix_decoder.key, status.get()) == 0 ? status->error : 0;
}

// The callback is set before the context is used because opening itself can block. A context is
// good for one attempt: avformat_open_input frees it on failure, so every try needs a new one.
AVFormatContext* new_format_context(InputState* is) {
    AVFormatContext* ic = avformat_alloc_context();
    if (!ic) return nullptr;
    ic->interrupt_callback.callback = decode_interrupt_callback;
    ic->interrupt_callback.opaque = is;
    return ic;
}

// Hands out a copy because avformat_open_input removes the options it uses from the dictionary it
// is given, and a retry needs them all again. The whitelist is set after copying and so replaces
// an entry of that name in format_opts. The caller frees the result.
AVDictionary* open_options() {
    AVDictionary* opts = nullptr;
    av_dict_copy(&opts, format_opts, 0);
    av_dict_set(&opts, "protocol_whitelist", kProtocolWhitelist, 0);
    return opts;
}

// Opens the input as the run needs it; 0 or a negative FFmpeg error. *leftover receives
// the options the input did not use.
int open_input(InputState* is, AVFormatContext** icp, AVDictionary** leftover) {
    WorkerDecoder& d = m_vontrix_decoder;
    const std::string shown = LoggableInputName(is->filename);
    int ret;
    // A live network stream is tried again every 20 ms until it opens, the watchdog reports the
    // connection timeout or the run is aborted. The other two branches try once.
    if (is->realtime == 1) {
        reset_watch_dog_connect(is, 0);
        for (;;) {
            AVFormatContext* ic = new_format_context(is);
            if (!ic) return AVERROR(ENOMEM);
            SetStreamingInputOptions(&d, is, ic);
            AVDictionary* opts = open_options();
            WorkerLog("-> avformat_open_input filename = %s", shown.c_str());
            ret = avformat_open_input(&ic, is->filename, is->iformat, &opts);
            WorkerLog("<- avformat_open_input: %d", ret);
            if (ret >= 0) {
                *icp = ic;
                *leftover = opts;
                break;
            }
            av_dict_free(&opts);
            if (is->watch_dog_connection_timeout_reached || is->abort_request) break;
            sleep_ms(20);
        }
    } else if (is->http_input) {
        // The async protocol reads ahead in the background, and the cache protocol below it keeps
        // what was read so that seeking back need not fetch it again.
        std::string url =
            (d.vontrix.use_http_cache ? "async:cache:" : "async:") + std::string(is->filename);
        WorkerLog("-> avformat_open_input URL = %s", LoggableInputName(url).c_str());
        AVFormatContext* ic = new_format_context(is);
        if (!ic) return AVERROR(ENOMEM);
        AVDictionary* opts = open_options();
        ret = avformat_open_input(&ic, url.c_str(), is->iformat, &opts);
        if (ret >= 0) *icp = ic;
        *leftover = opts;
    } else {
        WorkerLog("-> vontrix_open_custom_io = %s", shown.c_str());
        // For card, ring and raw input the buffer size was set before this call: one picture for
        // raw frames and SDI, kAsiIoBufferSize for a transport stream from a card.
        int size = is->realtime ? d.vontrix.realtime_io_buffer_size : kCustomIoBufferSize;
        ret = vontrix_open_custom_io(is, size);
        if (ret < 0) return ret;
        // The probe sees the first frame file alone; packets come file by file afterwards.
        if (is->sequence) is->sequence->setProbeOnly(true);
        AVFormatContext* ic = new_format_context(is);
        if (!ic) return AVERROR(ENOMEM);
        // The I/O context must be in place before opening, since the demuxer reads from it at
        // once. With the custom I/O flag avformat_close_input leaves it alone, and stream_close
        // releases it afterwards.
        ic->pb = d.vontrix.StreamingUnicodeIOCtx;
        ic->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* opts = open_options();
        WorkerLog("-> avformat_open_input (file : %s)", shown.c_str());
        ret = avformat_open_input(&ic, "", is->iformat, &opts);
        if (ret >= 0) *icp = ic;
        *leftover = opts;
    }
    // The timeout may fire just as the opening succeeds. The flag would then interrupt the next
    // read, so the input is closed again and reported as failed.
    if (ret >= 0 && is->watch_dog_connection_timeout_reached) {
        avformat_close_input(icp);
        ret = -1;
    }
    return ret;
}

// Byte, packet and state totals of the audio queues the reading thread feeds.
struct AudioTotals {
    int queues = 0;
    int64_t bytes = 0;
    int serial_sum = 0;
    // Multiplied by each queue's state, so one queue that still runs makes it 0. Without any queue
    // it stays 1.
    int all_aborted = 1;
    int empty_queues = 0;
    int packets = 0;
    bool has_stream = false;
};

// Gathers the totals anew for each pass of the packet loop. Which queues count depends on the run:
// with audio analysis the analysis queues plus audioq when something is listened to, otherwise
// audioq alone.
AudioTotals audio_totals(InputState* is) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    AudioTotals t;
    auto add = [&](PacketQueue* q, bool count_packets) {
        t.queues++;
        t.bytes += q->byte_size;
        t.serial_sum += q->serial;
        t.all_aborted *= q->aborted ? 1 : 0;
        if (q->packet_count == 0) t.empty_queues++;
        if (count_packets) t.packets += q->packet_count;
    };
    // SDI listening has no stream of the demuxer, only its output.
    bool listening = v.display_audio && is->listening && !is->audioq.aborted;
    if (v.analyse_audio) {
        for (int k = 0; k < kAnalysisAudioStreams; k++) {
            if (PacketQueue* q = analysis_audio_queue(is, k)) {
                // Once the audio analysis is done its packets no longer count towards the filling
                // level, while their bytes still count towards the memory limits.
                add(q, is->analysis_audio_done == 0);
                if (analysis_audio_stream_index(is, k) >= 0) t.has_stream = true;
            }
        }
        if (listening) add(&is->audioq, true);
    } else {
        if (listening) add(&is->audioq, true);
        t.has_stream = is->audio_stream >= 0 || is->listening;
    }
    return t;
}

// Decides whether reading pauses. Above 600 MiB it always does. Below that, reading pauses when
// audio, video and subtitles each have enough packets or need none, unless one of the two
// exceptions before that test applies.
bool queues_full(InputState* is, const AudioTotals& a) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    int64_t sum = a.bytes + is->videoq.byte_size + is->subtitleq.byte_size;
    // An empty audio queue means that one analysis has nothing to work on, and its packets may lie
    // behind much video in the file. Pausing for full video queues could then block the run, so
    // reading goes on up to 300 MiB.
    if (v.analyse_audio && sum <= kAudioAnalysisQueueLimit && a.empty_queues > 0) return false;
    if (is->unlimited_buffering >= 1 && sum <= kUnlimitedQueueLimit) return false;
    if (sum > kUnlimitedQueueLimit) return true;
    // The minimum grows with the number of queues: three queues need more than 75 packets
    // together. The total is tested, so one queue may hold most of them.
    bool audio_done = a.packets > kMinAudioPackets * a.queues || !a.has_stream || a.all_aborted;
    bool video_done =
        is->videoq.packet_count > kMinVideoPackets || is->video_stream < 0 || is->videoq.aborted;
    bool subtitle_done =
        is->subtitleq.packet_count > kMinSubtitlePackets || is->subtitle_stream < 0 ||
        is->subtitleq.aborted ||
        (is->video_st && (is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC));
    return audio_done && video_done && subtitle_done;
}

// Tells whether the decoders have finished all that was queued. Audio compares sums: two queues
// with serials 1 and 2 need an audio_finished_serial of 3. Video also needs an empty picture
// queue, since decoded pictures may still wait for display.
bool drained(InputState* is, const AudioTotals& a) {
    bool audio = a.queues == 0 || a.serial_sum == is->audio_finished_serial;
    int pictures;
    {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        pictures = is->picture_count;
    }
    bool video =
        is->video_stream < 0 || (is->videoq.serial == is->video_finished_serial && pictures == 0);
    return audio && video;
}

void decode_eof_timeout(InputState* is) {
    // A reference, so removing the bit changes the run's own setting. What remains is the plain
    // waiting time in milliseconds that read_packets compares with eof_wait_ms.
    int& t = m_vontrix_decoder.vontrix.decoding_eof_timeout_ms;
    // Only a non-negative value carries the growing-input bit; -1 and -2 are flags of their own.
    if (t >= 0 && (t & kGrowingInputBit)) {
        t &= ~kGrowingInputBit;
        is->growing_input = 1;
    }
    if (t <= -2) is->loop_at_eof = 1;
    WorkerLog("m_vontrix_decoder.vontrix.decoding_eof_timeout_ms: %d", t);
}

// Serves a seek on the reading thread, so that no packet is read while the demuxer moves.
// Afterwards the audio and video queues hold nothing from the old position.
void handle_seek_request(InputState* is) {
    int64_t target = is->seek_target;
    // target - seek_relative is the position the seek started from, and the limits keep the result
    // on the wanted side of it. A jump of +10 s to 15000000 gives a minimum of 5000002; a jump of
    // -10 s to 5000000 gives a maximum of 14999998. A relative value of 0 leaves both sides open.
    int64_t min = is->seek_relative > 0 ? target - is->seek_relative + 2 : INT64_MIN;
    int64_t max = is->seek_relative < 0 ? target - is->seek_relative - 2 : INT64_MAX;
    int ret = 0;
    if (is->sequence) {
        // A sequence is positioned by frame: the frame at the byte position or at the time.
        int64_t frame = 0;
        if (is->seek_mode_flags & AVSEEK_FLAG_BYTE) {
            frame = is->sequence->GetFrameByFilePos(target);
            if (frame < 0) frame = is->sequence->num_of_frames;
        } else if (is->video_st) {
            // The time in the video stream's time base serves as the frame number, so one tick
            // must be one frame: with a base of 1/25, 2000000 microseconds become frame 50.
            // Negative targets become 0.
            frame =
                av_rescale_q(std::max<int64_t>(0, target), AV_TIME_BASE_Q, is->video_st->time_base);
        }
        is->sequence->SeekToFrame(frame);
        // Without this the I/O context would still report the end reached before the seek, and
        // reading would not resume.
        if (is->ic->pb) is->ic->pb->eof_reached = 0;
    } else if (!is->image_sequence_input) {
        ret = avformat_seek_file(is->ic, -1, min, target, max, is->seek_mode_flags);
    }
    WorkerLog(" ===> avformat_seek_file ( ) : ret = %d, seek_target= %lld", ret,
              static_cast<long long>(target));
    // Cleared whatever the result, so a failed seek is not repeated on every pass. Reading then
    // goes on from where the demuxer stands, with the queues untouched.
    is->seek_request = 0;
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "%s: error while seeking\n",
               LoggableInputName(is->filename).c_str());
    } else {
        if (is->audio_stream >= 0) {
            // The queue is emptied first, as the other order would throw the flush packet away
            // too. The decoder so meets the flush packet before any packet from the new position.
            packet_queue_flush(&is->audioq);
            packet_queue_put(&is->audioq, flush_packet());
        }
        if (is->video_stream >= 0) {
            packet_queue_flush(&is->videoq);
            packet_queue_put(&is->videoq, flush_packet());
        }
        // A byte position says nothing about time, so the external clock becomes undefined.
        // Otherwise it is set to the target in seconds.
        if (is->seek_mode_flags & AVSEEK_FLAG_BYTE)
            set_clock(&is->extclk, NAN, 0);
        else
            set_clock(&is->extclk, target / 1000000.0, 0);
        sleep_ms(100);
    }
    // A cover picture comes once and not with the packets read after a seek, so the packet loop is
    // asked to queue it again.
    is->attachments_request = 1;
}

void queue_attached_picture(InputState* is) {
    if (is->video_st && (is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        // The queue gets a reference of its own, and the stream keeps its picture for the next
        // request. The null packet behind it tells the decoder that nothing more follows this
        // picture.
        AVPacket* copy = av_packet_clone(&is->video_st->attached_pic);
        if (copy) {
            packet_queue_put(&is->videoq, copy);
            packet_queue_put_nullpacket(&is->videoq, is->video_stream);
        }
    }
    is->attachments_request = 0;
}

// Turns the run's frame offset and duration into microseconds and moves the input to the start.
// Without a known frame rate it returns at once: no segment is set and the chunk's byte position
// is not used either.
void set_segment(InputState* is, AVRational rate) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    WorkerLog("SEGMENTED ANALYSIS");
    WorkerLog("m_vontrix_decoder.vontrix.decoding_offset_frames : %d", v.decoding_offset_frames);
    WorkerLog("m_vontrix_decoder.vontrix.decoding_duration_frames : %d",
              v.decoding_duration_frames);
    WorkerLog("frame_rate.num : %d", rate.num);
    if (!rate.num || !rate.den) return;
    is->segment_active = 1;
    // 25/1 gives 40000 microseconds a frame, so an offset of 250 frames starts at 10 s. 30000/1001
    // gives 33366, the fraction being cut off.
    int64_t frame_us = static_cast<int64_t>(rate.den) * 1000000 / rate.num;
    // segment_active needs both an offset and a duration, but a valid one is stored even without
    // the other. The seek below goes by segment_start and packet_in_segment by segment_duration,
    // neither of them by segment_active.
    if (v.decoding_offset_frames < 0)
        is->segment_active = 0;
    else
        is->segment_start = v.decoding_offset_frames * frame_us;
    if (v.decoding_duration_frames < 1)
        is->segment_active = 0;
    else
        is->segment_duration = v.decoding_duration_frames * frame_us;
    if (is->segment_start != INT64_MIN && is->segment_start > 0) {
        int64_t ts = is->segment_start;
        // Seek times count on the container's own time line. When it starts at 1.4 s, an offset of
        // 10 s must seek to 11.4 s. A failed seek is logged and the run goes on from the present
        // position.
        if (is->ic->start_time != AV_NOPTS_VALUE) ts += is->ic->start_time;
        if (avformat_seek_file(is->ic, -1, INT64_MIN, ts, INT64_MAX, 0) < 0)
            av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %0.3f\n",
                   LoggableInputName(is->filename).c_str(), ts / 1000000.0);
    }
    if (v.processes_per_file && v.decoding_stream_offset_bytes && !is->image_sequence_input) {
        WorkerLog("CHUNK BASED ANALYSIS activated!");
        WorkerLog("processes_per_file: %d", v.processes_per_file);
        WorkerLog("decoding_stream_offset_bytes: %lld",
                  static_cast<long long>(v.decoding_stream_offset_bytes));
        WorkerLog("decoding_offset_frames: %d", v.decoding_offset_frames);
        WorkerLog("Current Chunk Index: %d", v.chunk_index);
        // Moves to the chunk's byte offset and so replaces the position of the time seek above.
        int ret = avformat_seek_file(is->ic, -1, INT64_MIN, v.decoding_stream_offset_bytes,
                                     INT64_MAX, AVSEEK_FLAG_BYTE);
        WorkerLog("avformat_seek_file (AVSEEK_FLAG_BYTE): ret=%d", ret);
        // FFmpeg answers -1 for a format that does not allow seeking by bytes. The chunk's start
        // is then looked up by time from its frame offset.
        if (ret == -1) {
            int64_t ts = v.decoding_offset_frames * frame_us +
                         (is->ic->start_time != AV_NOPTS_VALUE ? is->ic->start_time : 0);
            if (ts > 0) {
                ret = avformat_seek_file(is->ic, -1, INT64_MIN, ts, INT64_MAX, 0);
                WorkerLog("avformat_seek_file (0): ret=%d", ret);
            }
        }
    }
}

// Checks the end of the segment only. Packets before its start pass, because a seek lands on an
// earlier key frame and the decoder needs what lies between. Packets without any time stamp pass
// too, as does everything when no duration is set.
bool packet_in_segment(InputState* is, const AVPacket* pkt) {
    if (is->segment_duration == INT64_MIN) return true;
    AVStream* st = is->ic->streams[pkt->stream_index];
    int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE) return true;
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    double t = (ts - start) * av_q2d(st->time_base);
    double seg_start = is->segment_start == INT64_MIN ? 0 : is->segment_start / 1000000.0;
    // With a start of 10 s, a duration of 5 s and a margin of 1 s, a packet at 15.8 s passes
    // because 5.8 is not above 6, and one at 16.2 s does not.
    return (is->segment_duration + is->segment_margin) / 1000000.0 >= t - seg_start;
}

// False for a project taken without format probe: it holds no stream by whose GUID a run could
// select one, so its runs take FFmpeg's choice as a plain decoding run does.
static bool projectKnowsItsStreams(const WorkerDecoder& d) {
    // Raw, SDI and card input count as known without asking the project. A failed status query
    // below counts as known too, which leads to the selection by key.
    if (d.vontrix.raw_frame_flag || d.sdi_input || d.vontrix.dektec_input) return true;
    auto status = std::make_unique<VontrixProjectInfo>();
    if (Vontrix_GetStatus(d.key, status.get()) != 0) return true;
    return status->num_of_video_streams + status->num_of_audio_streams > 0;
}

// Stream choice of a decoding run; video_stream and audio_stream.
void choose_streams(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    AVFormatContext* ic = is->ic;
    if (d.vontrix.player_mode || !projectKnowsItsStreams(d)) {
        // The demuxer drops the packets of discarded streams, so a stream delivers packets only
        // once its discard setting is lifted again.
        for (unsigned i = 0; i < ic->nb_streams; i++) ic->streams[i]->discard = AVDISCARD_ALL;
        is->video_disable = 0;
        int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // Outside a plain decoding run audio is taken only when the run wants it.
        const bool wantsAudio =
            d.vontrix.player_mode || d.vontrix.analyse_audio || d.vontrix.display_audio;
        // Passing the video stream makes FFmpeg prefer audio of the same program, which matters
        // for inputs carrying several programs.
        int a = is->audio_disable || !wantsAudio
                    ? -1
                    : av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
        // The search answers a negative error code when there is no such stream. It is reduced to
        // -1, the value used here for no stream.
        is->video_stream = v >= 0 ? v : -1;
        is->audio_stream = a >= 0 ? a : -1;
    } else {
        SelectStreamsByKey(&d, ic);
        is->video_stream = static_cast<int>(d.chosen_video_index);
        // Embedded SDI audio is no stream of the demuxer: it comes with each frame.
        is->audio_stream = d.sdi_input ? -1 : static_cast<int>(d.chosen_audio_index[0]);
        WorkerLog("is->video_stream : %d", is->video_stream);
        WorkerLog("is->audio_stream : %d", is->audio_stream);
    }
}

// Opens what the run needs in a fixed order: audio analysis, listening, video, then the segment,
// and last the video analysis threads. Those threads so start with the segment already set.
void open_decoders(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    const RunSettings& v = d.vontrix;
    if (v.analyse_audio) {
        WorkerLog("m_vontrix_decoder.vontrix.analyse_audio=1");
        int opened = open_analysis_audio_streams(is);
        if (opened > 0) {
            if (v.synced_audio)
                memcpy(is->audio_program_guid, d.decoding_options().audio_program_guid, 40);
            start_analysis_audio_feed(&d, is);
        } else if (!v.display_audio) {
            // With neither an analysed nor a heard stream the audio index is withdrawn, so a run
            // without video as well ends in read_thread with the error for no video or audio.
            is->audio_stream = -1;
        }
    }
    if (v.display_audio && (is->audio_stream >= 0 || d.sdi_input)) {
        WorkerLog("m_vontrix_decoder.vontrix.display_audio=1");
        WorkerLog("-> stream_component_open (AUDIO)");
        int chosen = is->audio_stream;
        // Cleared until the decoder is open. Later tests for an index of 0 or more therefore mean
        // an open decoder, and close_input does not close one that failed to open.
        is->audio_stream = -1;
        // Embedded SDI audio is played as it comes, without a decoder.
        if (d.sdi_input)
            sdi_listening_audio_open(is);
        else if (stream_component_open(is, chosen) >= 0)
            is->audio_stream = chosen;
        WorkerLog("<- stream_component_open (AUDIO)");
    }
    int video_ret = -1;
    int chosen_video = is->video_stream;
    is->video_stream = -1;  // set again when its decoder opens
    if ((v.display_video || v.analyse_video || v.single_frame_run) && chosen_video >= 0) {
        WorkerLog("-> stream_component_open (VIDEO)");
        video_ret = stream_component_open(is, chosen_video);
        WorkerLog("<- stream_component_open (VIDEO)");
    }
    // Stays 0/1 without a video stream, which set_segment takes as an unknown frame rate.
    AVRational rate{0, 1};
    if (is->video_st) rate = av_guess_frame_rate(is->ic, is->video_st, nullptr);
    set_segment(is, rate);

    if (v.analyse_video) {
        WorkerLog("m_vontrix_decoder.vontrix.analyse_video=1");
        memcpy(is->video_result_name, d.decoding_options().video_sub_guid, 40);
        is->video_result_index = is->video_stream;
        // Cleared before the threads start. Done afterwards, it could wipe out the mark of a
        // thread that had already finished, and close_input would wait for ever.
        is->video_analysis_done = 0;
        is->video_segment_done = 0;
        start_video_analysis_threads(&d, is);
    }
    // A negative mode means not decided yet. The configured mode comes first, then video when its
    // decoder opened, and the two tests below adjust the choice to whether audio can be drawn.
    if (is->display_mode < 0) is->display_mode = configured_display_mode();
    if (is->display_mode < 0 && video_ret >= 0) is->display_mode = kDisplayVideo;
    // A window without pictures shows what is heard.
    if (is->display_mode < 0 && v.display_video && listening_audio_display(is))
        is->display_mode = kDisplaySpectrum;
    // Without a listening output there is nothing to draw an audio display from.
    if (is->display_mode > 0 && !listening_audio_display(is))
        is->display_mode = video_ret >= 0 ? kDisplayVideo : -1;
    WorkerLog("is->display_mode : %d", is->display_mode);
    // Negative means undecided. Only a live network stream with delay allowed is then buffered
    // beyond the packet minimums, up to the limit in queues_full.
    if (is->unlimited_buffering < 0)
        is->unlimited_buffering = is->realtime == 1 && is->realtime_delay_allowed;
}

// Final reports of every run, also of a format probe.
void final_reports(InputState* is, int ret) {
    WorkerDecoder& d = m_vontrix_decoder;
    WorkerLog("Vontrix_SetProgress (100)");
    Vontrix_SetProgress(d.key, is->m_FrameCounter, 100);
    Vontrix_SetIsFinished(d.key, 1);
    WorkerLog("-> exit_decoder: ret = %d", ret);
    if (d.vontrix.dektec_input) {
        // Reading is over: the card's copier stops before its port is let go.
        if (is->dektec_buffer_thread.joinable()) {
            // Set before joining as the sign for the copier to stop, as the join waits for it
            // without a limit.
            d.m_DektecDeviceIn.m_read_timeout = -1;
            is->dektec_buffer_thread.join();
        }
        DetachDekTecDevice(d.m_DektecDeviceIn);
    }
    if (d.vontrix.sdi_output) DetachDekTecDevice(d.m_DektecDeviceOut);
    // Pushed after the copier has stopped and the ports are detached, so the event loop finds the
    // cards released when it handles the quit.
    push_worker_event(kEventQuit, is);
    if (d.vontrix.dektec_input) Vontrix_SetDekTecAsiFormatFound(d.key);
}

// Connects the card port (or the capture file replayed for it) until it answers with a signal;
// false when the run fails, its error stored.
bool connect_dektec_input(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    reset_watch_dog_connect(is, 0);
    is->realtime = 2;
    for (;;) {
        const int32_t r = Check_DekTec_Input(&d, is);
        switch (r) {
            case kErrorInvalidInputSignal:
                // Without a signal the port is detached and checked afresh after 20 ms. The error
                // is stored on every try, so it already stands when the timeout or an abort ends
                // the loop.
                WorkerLog("Check_DekTec_Input = DTAPI_ERROR_INVALID_INPUT_SIGNAL");
                set_error(kErrorInvalidInputSignal);
                if (is->watch_dog_connection_timeout_reached || is->abort_request) return false;
                DetachDekTecDevice(d.m_DektecDeviceIn);
                sleep_ms(20);
                break;
            case kDekTecSdiReady:
                WorkerLog("Check_DekTec_Input = DT_STREAM_STATUS_SDI_FORMAT");
                Vontrix_SetRealtimeBufferMode(1);
                return true;
            case kDekTecAsiFound:
                Vontrix_SetRealtimeBufferMode(1);
                // The size must be set before open_input creates the custom I/O. The copier thread
                // started next runs beside the reading thread until final_reports joins it.
                d.vontrix.realtime_io_buffer_size = kAsiIoBufferSize;
                is->dektec_buffer_thread = std::thread(read_dektec_buffer_thread, is);
                WorkerLog("Check_DekTec_Input = DT_STREAM_STATUS_ASI_FORMAT");
                return true;
            case kDekTecPortInUse:
                // A first thumbnail needs no ring of its own; every other run reads the ring
                // the port's owner fills.
                if (d.decoding_options().target_frame_num != CREATE_FIRST_THUMBNAIL &&
                    Vontrix_SetRingBufferProject(d.key, d.raw_input.input_serial,
                                                 d.raw_input.input_card_type,
                                                 d.raw_input.input_port, kRingReader) != 0) {
                    set_error(kErrorPortAlreadyInUse);
                    WorkerLog("Check_DekTec_Input = DTAPI_E_IN_USE bei Other Program");
                    return false;
                }
                Vontrix_SetRealtimeBufferMode(1);
                WorkerLog("Check_DekTec_Input = DTAPI_E_IN_USE bei Vontrix Project");
                return true;
            default:
                WorkerLog("ERROR in Check_DekTec_Input (is) : ret = %d (%s) => goto fail", r,
                          vontrix::platform::cardKitResultText(r));
                // Any other result of the check is stored as the project's error unchanged.
                set_error(r);
                return false;
        }
    }
}

// Takes down the run in the order of use: first the decoders, then the analyses still working on
// queued data, and the format context last, because the streams belong to it. The threads must be
// joined before it goes.
void close_input(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    if (is->audio_stream >= 0) {
        WorkerLog("-> stream_component_close(is, is->audio_stream)");
        stream_component_close(is, is->audio_stream);
    }
    if (d.sdi_input) listening_audio_close(is);
    if (is->subtitle_stream >= 0) stream_component_close(is, is->subtitle_stream);
    if (is->video_stream >= 0) {
        WorkerLog("-> stream_component_close(is, is->video_stream)");
        stream_component_close(is, is->video_stream);
    }
    if (!is->ic) return;
    is->video_decoding_active = 0;
    if (d.sdi_input) is->input_ended = 1;
    // Both flags must already be non-zero in a run without that analysis, or this loop would not
    // end. The notification is repeated every 100 ms because one sent while a thread is not yet
    // waiting would be lost.
    while (!is->analysis_audio_done || !is->video_analysis_done) {
        if (!is->video_analysis_done) {
            std::lock_guard<std::mutex> lock(is->analysis_mutex);
            is->preprocessor_cond.notify_all();
            is->traditional_cond.notify_all();
        }
        sleep_ms(100);
    }
    join_video_analysis_threads(&d, is);
    close_analysis_audio_streams(&d, is);
    WorkerLog("-> avformat_close_input");
    avformat_close_input(&is->ic);
    if (is->ic) WorkerLog("avformat_close_input: cannot free Decoder Context !");
}

// The packet loop; result 0, AVERROR_EOF or an error.
int read_packets(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    const RunSettings& v = d.vontrix;
    AVFormatContext* ic = is->ic;
    // 0 while reading. From 1 to 99 each pass queues null packets, and from 100 on the loop merely
    // waits for the decoders to drain. At 10 ms a pass the first phase lasts about a second.
    int eof_state = 0;
    bool read_failed = false;  // an I/O error ended the input
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return AVERROR(ENOMEM);
    int result = 0;
    for (;;) {
        if (is->abort_request) break;
        // Compared with the state last applied, so the demuxer is paused or resumed once per
        // change and not on every pass.
        if (is->pause_request != is->pause_applied) {
            is->pause_applied = is->pause_request;
            if (is->pause_applied)
                is->pause_result = av_read_pause(ic);
            else
                av_read_play(ic);
        }
        if (is->seek_request) {
            handle_seek_request(is);
            // After a seek the input has data again, so reading resumes even if its end had been
            // reached.
            eof_state = 0;
        }
        if (is->attachments_request) queue_attached_picture(is);

        AudioTotals a = audio_totals(is);
        if (queues_full(is, a)) {
            wait_continue_reading(is, 10);
            continue;
        }
        if (!is->pause_request && drained(is, a)) {
            // Looping is done by a seek request to the segment's start, served on the next pass
            // like any other. The byte flag is cleared because the target is a time. After a read
            // error the input is not repeated.
            if (is->loop_at_eof && is->realtime == 0 && !read_failed) {
                if (!v.player_mode && !is->seek_request) {
                    is->seek_target = is->segment_start == INT64_MIN ? 0 : is->segment_start;
                    is->seek_relative = 0;
                    is->seek_mode_flags &= ~AVSEEK_FLAG_BYTE;
                    is->seek_request = 1;
                    is->continue_read_cond.notify_all();
                }
            } else if (read_failed ||
                       (!serves_decode_list(&d) && v.decoding_eof_timeout_ms >= 0 &&
                        (is->realtime == 0 || is->watch_dog_read_timeout_reached)) ||
                       v.decoding_eof_timeout_ms == -2) {
                if (is->reading_state == 1) is->reading_state = 2;
                // After a read error the result already holds that error and must not be replaced
                // by the ordinary end.
                if (!read_failed) result = AVERROR_EOF;
                break;
            } else {
                // Everything is decoded but the run stays open, for instance with a setting of -1.
                // It waits here for a seek, an abort or a changed condition.
                sleep_ms(10);
                is->eof_wait_ms += 10;
                continue;
            }
        }
        if (eof_state) {
            is->input_ended = 1;
            if (eof_state < 100) {
                if (is->video_stream >= 0)
                    packet_queue_put_nullpacket(&is->videoq, is->video_stream);
                if (is->audio_stream >= 0 || is->listening)
                    packet_queue_put_nullpacket(&is->audioq, is->audio_stream);
                // Embedded SDI audio has no stream of the demuxer; its entries end with the
                // input all the same.
                if (is->audio_stream >= 0 || d.sdi_input)
                    for (int k = 0; k < kAnalysisAudioStreams; k++)
                        if (PacketQueue* q = analysis_audio_queue(is, k))
                            packet_queue_put_nullpacket(q, analysis_audio_stream_index(is, k));
            }
            eof_state++;
            sleep_ms(10);
            is->eof_wait_ms += 10;
            continue;
        }
        int ret = is->sequence ? is->sequence->ReadFramePacket(pkt) : av_read_frame(ic, pkt);
        if (ret >= 0) {
            if (is->growing_input) is->eof_wait_ms = 0;
            // Until a first picture is counted, an arriving packet neither clears the read timeout
            // nor marks the input as being read. The later change from state 1 to 2 thus happens
            // only in runs that produced pictures.
            bool pictures = is->m_FrameCounter > 0;
            if (pictures) is->watch_dog_read_timeout_reached = 0;
            {
                std::lock_guard<std::mutex> lock(is->watch_dog_mutex);
                is->watch_dog_read_waiting_time_ms = 0;
            }
            is->input_ended = 0;
            is->eof_wait_ms = 0;
            if (pictures) is->reading_state = 1;
            // The segment test must come before the routing, which moves the packet's content away
            // and leaves pkt blank for the next read.
            route_packet(is, pkt, packet_in_segment(is, pkt));
            continue;
        }
        // FFmpeg also marks the end of the file when a read fails, so the end mark alone would
        // make a broken input look complete. The stored error tells the two apart.
        bool io_error = ic->pb && ic->pb->error && ic->pb->error != AVERROR_EOF;
        // A live stream whose read timed out has ended; so has a file at its end.
        if (ret == AVERROR_EOF || is->watch_dog_read_timeout_reached ||
            (ic->pb && avio_feof(ic->pb) && !io_error)) {
            eof_state = 1;
            // A growing file gets more time. With a timeout of 2000 it is tried again after waits
            // at 0, 500, 1000, 1500 and 2000 ms, and any packet starts the count anew. Setting
            // eof_state back to 0 keeps null packets out of the queues, so the decoders are not
            // told of an end.
            if (is->growing_input && is->eof_wait_ms <= v.decoding_eof_timeout_ms) {
                sleep_ms(500);
                is->eof_wait_ms += 500;
                eof_state = 0;
                if (ic->pb) ic->pb->eof_reached = 0;
            }
            continue;
        }
        if (io_error && is->realtime == 0) {
            // The input cannot be read any further: what was read is still decoded and
            // analysed (the end of input drains every queue), then the run ends with the
            // error stored.
            if (!read_failed) {
                char text[128];
                av_strerror(ic->pb->error, text, sizeof text);
                WorkerLog("ERROR: reading the input failed: %s", text);
                set_error(kErrorPrematureEnd);
                result = ic->pb->error;
                read_failed = true;
            }
            eof_state = 1;
            continue;
        }
        if (is->abort_request) break;
        // Other failures, such as no data at the moment, are taken as passing: the loop waits
        // briefly and reads again.
        wait_continue_reading(is, 10);
    }
    av_packet_free(&pkt);
    return result;
}

// The embedded audio of the SDI frame just read, one packet per channel pair with the frame's
// time stamp: the listened pair into audioq, with analyse each analysed pair into its entry.
void route_sdi_audio(InputState* is, int64_t pts, AVRational time_base, bool in_segment) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    const SdiFrameCapture* capture = m_vontrix_decoder.m_DektecDeviceIn.m_capture.get();
    static std::vector<uint8_t> audio;  // the reading thread's; its buffer goes round
    // The audio is taken before the other tests, so it is removed even when the frame lies behind
    // the segment and cannot be mistaken for that of the next frame.
    if (!take_sdi_frame_audio(audio) || !in_segment || !capture) return;
    const int pair_bytes = capture->pairBytes();
    auto put = [&](PacketQueue* q, int pair) {
        // Skips a pair that the frame does not hold. Pairs lie one after the other, so with 7680
        // bytes a pair, pair 3 needs 30720 bytes.
        if (!q || pair < 0 || static_cast<size_t>(pair + 1) * pair_bytes > audio.size()) return;
        AVPacket* p = av_packet_alloc();
        if (!p || av_new_packet(p, pair_bytes) < 0) {
            av_packet_free(&p);
            return;
        }
        memcpy(p->data, audio.data() + static_cast<size_t>(pair) * pair_bytes, pair_bytes);
        p->pts = p->dts = pts;
        p->duration = 1;
        p->time_base = time_base;
        packet_queue_put(q, p);
    };
    // A pair that is both heard and analysed is copied twice, once for each queue, because every
    // queue owns its packets.
    if (v.display_audio && !is->audioq.aborted) put(&is->audioq, sdi_listening_pair(is));
    if (!v.analyse_audio) return;
    for (int k = 0; k < kAnalysisAudioStreams; k++)
        put(analysis_audio_queue(is, k), analysis_audio_sdi_pair(is, k));
}

}  // namespace

// FFmpeg calls this during blocking operations and gives up when the answer is not 0. The answer
// stays the same until the flags are cleared, so later calls on the same input fail at once too.
int decode_interrupt_callback(void* ctx) {
    auto* is = static_cast<InputState*>(ctx);
    if (is->watch_dog_connection_timeout_reached || is->watch_dog_read_timeout_reached) return 1;
    return is->abort_request;
}

// Judges by the demuxer's name and, when there is an I/O context, by the start of the address. It
// answers 0 or 1; the value 2 for card, ring and raw input is set by read_thread afterwards.
int input_is_realtime(AVFormatContext* ic) {
    const char* name = ic->iformat ? ic->iformat->name : "";
    for (const char* n : {"rtp", "rtsp", "sdp", "rtmp"})
        if (strcmp(name, n) == 0) return 1;
    if (ic->pb) {
        for (const char* p : {"rtp:", "udp:", "rtmp:", "rtsp:"})
            if (strncmp(ic->url ? ic->url : "", p, strlen(p)) == 0) return 1;
    }
    return 0;
}

// Moves the packet into at most one queue and leaves pkt empty in every case, so the caller can
// read into it again. Packets outside the segment or of a stream without a queue are dropped.
void route_packet(InputState* is, AVPacket* pkt, bool in_segment) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    bool listening = v.display_audio && !is->audioq.aborted;
    PacketQueue* target = nullptr;
    if (in_segment && v.analyse_audio) {
        for (int k = 0; k < kAnalysisAudioStreams; k++) {
            PacketQueue* q = analysis_audio_queue(is, k);
            if (q && analysis_audio_stream_index(is, k) == pkt->stream_index) target = q;
        }
        // A stream both analysed and heard goes to audioq in place of its analysis queue, since a
        // packet has one target. In an audio analysis run a stream that is heard but not analysed
        // gets no queue here.
        if (target && listening && pkt->stream_index == is->audio_stream) target = &is->audioq;
    } else if (in_segment && listening && pkt->stream_index == is->audio_stream) {
        target = &is->audioq;
    }
    if (!target && in_segment && pkt->stream_index == is->subtitle_stream && !is->subtitleq.aborted)
        target = &is->subtitleq;
    // A cover picture is left out because queue_attached_picture already delivers it.
    if (!target && in_segment && pkt->stream_index == is->video_stream &&
        !(is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        target = &is->videoq;
    // Every packet of SDI input is one captured frame, whose audio is taken with it whether
    // or not its picture is queued.
    const bool sdi_frame = m_vontrix_decoder.sdi_input != 0;
    // Read before the packet is moved, as moving resets its fields and the SDI audio below still
    // needs the time.
    const int64_t pts = pkt->pts;
    const AVRational time_base = is->ic->streams[pkt->stream_index]->time_base;
    if (target) {
        AVPacket* copy = av_packet_alloc();
        if (copy) {
            av_packet_move_ref(copy, pkt);
            packet_queue_put(target, copy);
        }
    }
    // Releases a packet that found no queue or no memory for its copy. After a move the packet is
    // blank and this does nothing.
    av_packet_unref(pkt);
    if (sdi_frame) route_sdi_audio(is, pts, time_base, in_segment);
}

// Runs the whole life of an input. A failure before opening goes straight to final_reports, and
// one after it passes through close_input first. A format probe leaves its context open for
// stream_close.
void read_thread(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    RunSettings& v = d.vontrix;
    if (v.analyse_video && !d.message_log_path.empty()) install_error_logger(d.message_log_path);
    WorkerLog("############### Start Thread ##################");
    decode_eof_timeout(is);

    is->realtime = 0;
    is->abort_request = 0;
    int ret = 0;
    AVDictionary* leftover = nullptr;
    // A throwaway context that serves to find out whether the input is a live or an HTTP stream.
    // open_input creates the real one and sets the streaming options on it again.
    AVFormatContext* probe = new_format_context(is);
    is->realtime = SetStreamingInputOptions(&d, is, probe);
    is->http_input = SetHttpInputOptions(&d, is, probe);
    avformat_free_context(probe);
    const bool live = v.dektec_input || v.raw_input_mode || v.ring_input;
    // Started before the card is connected and the input opened, because its timeout flags are
    // what ends those retry loops. File input runs without it.
    if (is->realtime || live) is->watch_dog_thread = std::thread(watch_dog_thread, is);

    if (v.dektec_input && !connect_dektec_input(is)) {
        final_reports(is, -1);
        return;
    }
    if (d.sdi_input) {
        // Each SDI frame reaches the demuxer as one raw uyvy422 picture.
        ret = SetRawCodecInputParameter(&d, is, &format_opts);
        if (ret < 0) {
            WorkerLog("ERROR in SetRawCodecInputParameter => goto fail");
            final_reports(is, ret);
            return;
        }
        v.realtime_io_buffer_size = v.raw_frame_bytes;
    }
    if ((v.raw_frame_flag & kRawFramesHandedOver) && !v.dektec_input) {
        ret = SetRawCodecInputParameter(&d, is, &format_opts);
        // A picture passes through the 2 MiB input ring whole or not at all.
        if (ret >= 0 && v.raw_frame_bytes > int64_t{VONTRIX_INPUT_RING_SIZE}) ret = AVERROR(EINVAL);
        if (ret < 0) {
            WorkerLog("ERROR in SetRawCodecInputParameter => goto fail");
            set_error(kErrorOpeningInput);
            final_reports(is, ret);
            return;
        }
        v.realtime_io_buffer_size = v.raw_frame_bytes;
    }
    if (live) {
        // Overrides what the address suggested. With 2, open_input takes the custom I/O branch and
        // not the retry loop for network streams, which tests for 1.
        is->realtime = 2;
        WorkerLog("is->realtime = 2");
    }

    ret = open_input(is, &is->ic, &leftover);
    if (ret < 0 || !is->ic) {
        print_open_error(LoggableInputName(is->filename).c_str(), ret);
        // A card input that never delivered a stream to open had no usable signal; the
        // card's own fault, when it stored one, is the more precise reason.
        if (!v.dektec_input) {
            set_error(kErrorOpeningInput);
            set_error_text(ret);
        } else if (stored_error() == 0)
            set_error(kErrorInvalidInputSignal);
        WorkerLog("ERROR: avformat_open_input: %d -> Exiting", ret);
        av_dict_free(&leftover);
        final_reports(is, ret);
        return;
    }
    // Probing gets the full connection time again, independent of how long the opening took.
    reset_watch_dog_connect(is, 0);
    // avformat_open_input leaves the options that nothing recognised in the dictionary. A single
    // one ends the run, so a mistyped option does not pass unnoticed.
    if (const AVDictionaryEntry* t = av_dict_get(leftover, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
        set_error(kErrorFindingStreamInfo);
        av_dict_free(&leftover);
        close_input(is);
        final_reports(is, -1);
        return;
    }
    av_dict_free(&leftover);
    AVFormatContext* ic = is->ic;

    AVDictionary** opts = prepare_stream_info_options(ic, codec_opts);
    // Probing can find further streams and raise nb_streams, while the option array was made for
    // the number before. Freeing must go by the old number.
    unsigned orig_streams = ic->nb_streams;
    WorkerLog("-> avformat_find_stream_info");
    ret = avformat_find_stream_info(ic, opts);
    // A timeout while probing counts as a failure even when FFmpeg returns success with what it
    // had seen so far.
    if (is->watch_dog_connection_timeout_reached) ret = -1;
    WorkerLog("<- avformat_find_stream_info: %d ", ret);
    if (is->sequence) is->sequence->setProbeOnly(false);
    if (opts) {
        for (unsigned i = 0; i < orig_streams; i++) av_dict_free(&opts[i]);
        av_freep(&opts);
    }
    if (ret < 0) {
        av_log(nullptr, AV_LOG_WARNING, "%s: could not find codec parameters\n",
               LoggableInputName(is->filename).c_str());
        set_error(kErrorFindingStreamInfo);
        close_input(is);
        final_reports(is, ret);
        return;
    }
    reset_watch_dog_connect(is, -1);

    WorkerLog("-> m_vontrix_decoder.GetStreamInfo () ");
    GetStreamInfo(&d, is);
    WorkerLog("m_vontrix_decoder.GetStreamInfo () ->");
    // A format probe ends here, before any stream is chosen or decoder opened.
    if (v.analysis_mode & GET_STREAM_INFO) {
        int r = OutputStreamInfo(&d, is);
        if (v.dektec_input && d.m_DektecDeviceIn.m_sdi_mode == kSdiModeAsi) {
            // The probe of a card's transport stream ends when the library has seen the
            // format: it ends this worker, which keeps the port until then.
            Vontrix_SetDekTecAsiFormatFound(d.key);
            Vontrix_SetProgress(d.key, is->m_FrameCounter, 100);
            while (!is->abort_request) sleep_ms(kAsiProbeIdleMs);
        }
        WorkerLog("<- OutputStreamInfo => Exiting %d", r);
        final_reports(is, 0);
        return;
    }

    // Probing may have read a short input to its end. Without clearing the mark the packet loop
    // could take it for finished at once.
    if (ic->pb) ic->pb->eof_reached = 0;
    // A negative value leaves the choice to the format: those whose time stamps may jump, such as
    // MPEG transport streams, are sought by bytes, except Ogg. They also get the shorter limit for
    // a frame's duration.
    if (is->seek_in_bytes < 0)
        is->seek_in_bytes =
            (ic->iformat->flags & AVFMT_TS_DISCONT) && strcmp("ogg", ic->iformat->name) != 0;
    is->frame_duration_limit = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 10.0 : 3600.0;
    // Judged again from the opened context, which replaces the first guess; card, ring and raw
    // input return to 2 right after.
    is->realtime = input_is_realtime(ic);
    if (live) is->realtime = 2;
    choose_streams(is);
    av_dump_format(ic, 0, LoggableInputName(is->filename).c_str(), 0);

    open_decoders(is);
    if (is->video_stream < 0 && is->audio_stream < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to open file '%s' or configure filtergraph\n",
               LoggableInputName(is->filename).c_str());
        WorkerLog("is->video_stream < 0 && is->audio_stream < 0 => Exiting");
        set_error(kErrorNoVideoOrAudio);
        close_input(is);
        final_reports(is, -1);
        return;
    }
    // Probing has consumed the first pictures, so the sequence goes back to its start. The flush
    // packet makes the decoder begin afresh there.
    if (is->image_sequence_input) {
        if (is->sequence)
            is->sequence->SeekToFrame(is->sequence->skipped_frames);
        else
            avformat_seek_file(ic, -1, INT64_MIN, 0, INT64_MAX, is->seek_mode_flags);
        packet_queue_flush(&is->videoq);
        packet_queue_put(&is->videoq, flush_packet());
    }

    message_log_reading_packets(true);
    ret = read_packets(is);
    message_log_reading_packets(false);
    WorkerLog("-> read_thread (fail/exit)");
    // Closing waits for the analyses to finish, so the run is reported as finished only after they
    // are done.
    close_input(is);
    final_reports(is, ret);
}

// Prepares the state already held in m_is. Queues, clocks and player settings must be ready before
// the thread starts, because it uses them at once. If the thread cannot be started, the state is
// deleted and null returned.
InputState* stream_open(const AVInputFormat* iformat) {
    InputState* is = m_vontrix_decoder.m_is;
    is->xleft = is->ytop = 0;
    is->iformat = iformat;
    packet_queue_init(&is->videoq);
    packet_queue_init(&is->audioq);
    packet_queue_init(&is->subtitleq);
    init_clock(&is->vidclk, &is->videoq.serial);
    init_clock(&is->audclk, &is->audioq.serial);
    init_clock(&is->extclk, nullptr);
    // Player settings of the project; without them the defaults (audio master, a window).
    uint32_t mode = 0, full_screen = 0;
    // A failed query gives 0, which is kSyncAudioMaster.
    is->sync_mode =
        Vontrix_GetSyncMode(m_vontrix_decoder.key, &mode) == 0 ? static_cast<int32_t>(mode) : 0;
    if (Vontrix_GetFullscreenMode(m_vontrix_decoder.key, &full_screen) == 0)
        is->full_screen = full_screen != 0;
    try {
        is->read_thread = std::thread(read_thread, is);
    } catch (...) {
        delete is;
        m_vontrix_decoder.m_is = nullptr;
        return nullptr;
    }
    return is;
}

// Must run on a thread other than the reading thread, since it joins that one. Nothing is freed
// until both threads have ended, and is must not be used after the call.
void stream_close(InputState* is) {
    WorkerDecoder& d = m_vontrix_decoder;
    is->abort_request = 1;
    is->closing = 1;
    is->continue_read_cond.notify_all();
    if (is->read_thread.joinable()) is->read_thread.join();
    // Joined second because the reading thread is the one that starts the watchdog: only after its
    // end is it settled whether there is one to join.
    if (is->watch_dog_thread.joinable()) is->watch_dog_thread.join();
    WorkerLog("-> packet_queue_destroy(&is->videoq)");
    packet_queue_destroy(&is->videoq);
    WorkerLog("<- packet_queue_destroy(&is->videoq)");
    WorkerLog("-> packet_queue_destroy(&is->audioq)");
    packet_queue_destroy(&is->audioq);
    WorkerLog("<- packet_queue_destroy(&is->audioq)");
    WorkerLog("-> packet_queue_destroy(&is->subtitleq)");
    packet_queue_destroy(&is->subtitleq);
    WorkerLog("<- packet_queue_destroy(&is->subtitleq)");
    WorkerLog("-> free all pictures");
    for (PictureQueueEntry& e : is->pictq) {
        free_display_overlay(&e);
        // A width of 0 marks an entry that never got analysis buffers; enqueue_picture sets it
        // when it allocates them.
        if (e.analysis_width) {
            FreeAnalysisPictures(&d, is, &e);
            FreeAnalysisBuffers(&d, is, &e);
            e.analysis_width = e.analysis_height = 0;
        }
    }
    WorkerLog("<- free all pictures");
    // Still set when the run ended without close_input, as after a format probe. The context is
    // closed before the custom I/O because it refers to that I/O until then.
    if (is->ic) avformat_close_input(&is->ic);
    if (is->realtime != 1) vontrix_close_custom_io();
    sws_freeContext(is->img_convert_ctx);
    is->img_convert_ctx = nullptr;
    d.m_is = nullptr;
    delete is;
}
