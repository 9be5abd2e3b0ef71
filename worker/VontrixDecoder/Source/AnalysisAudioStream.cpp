/*
 * Measures the audio streams a project names and writes the results to their files. One feed
 * thread takes packets from the entries' queues, decodes them to interleaved 16-bit samples and
 * feeds an analyser, whose frames pass through a sink into a result queue and from there to disk.
 * Streams are measured one by one or, with synced_audio, gathered and interleaved into one merged
 * stream. The set's mutex guards analysers, gathered samples and result writing. The calls go
 * open, start, close; closing joins the thread before it frees what the thread uses.
 */
#include "AnalysisAudioStream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "AnalysisSeam.h"
#include "LayoutLoudnessProgram.h"
#include "LoudnessProgram.h"
#include "PacketQueue.h"
#include "ProjectRecords.h"
#include "ResultFiles.h"
#include "SdiAudio.h"
#include "WorkerDecoder.h"

using namespace vontrix::audio;
using vontrix::worker::ResultRunInfo;
using vontrix::worker::SegmentWindow;

namespace {

// Batching saves opening the files for each result: the 25th one in the queue triggers the write.
constexpr int kFlushAfterResults = 24;  // a queue holding more results is written out
constexpr int kIdleVisitsAtEnd = 500;   // 1 s of empty visits after the input ended: stream over
constexpr int kProgressEveryPackets = 200;  // audio-only runs report progress this often
constexpr auto kEmptyQueueWait = std::chrono::milliseconds(2);
constexpr auto kPausePoll = std::chrono::milliseconds(20);
using vontrix::worker::kSdiAudioRate;
using vontrix::worker::kSdiChannelPairs;

AnalysisAudioSet* audioSet(InputState* is) { return is ? is->analysis_audio : nullptr; }

const VontrixAnalysisOptionsHalf& audioOptions(const WorkerDecoder* d) {
    return d->vontrix_input_details->analysis_options.audio;
}

// The options carry this block as raw storage, so the layout of AudioAnalysisBlock must match what
// the project filled in.
const AudioAnalysisBlock& audioBlock(const WorkerDecoder* d) {
    return *reinterpret_cast<const AudioAnalysisBlock*>(d->decoding_options().audio_block);
}

bool checkSelected(const WorkerDecoder* d, int id) { return audioOptions(d).check_words[id] != 0; }

bool loudnessSelected(const WorkerDecoder* d) {
    for (const int id : {VONTRIX_AUDIO_CHECK_LOUDNESS_M, VONTRIX_AUDIO_CHECK_LOUDNESS_S,
                         VONTRIX_AUDIO_CHECK_LOUDNESS_I, VONTRIX_AUDIO_CHECK_LOUDNESS_LRA,
                         VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX})
        if (checkSelected(d, id)) return true;
    return false;
}

// The loudness programs of entry k (0 for the merged audio). A project that asks for loudness
// but names no program would read -125 LUFS for audio that is there: the first stream's
// channels are then measured as one program, by their layout.
const LoudnessProgramList* programsOf(const WorkerDecoder* d, AnalysisAudioSet& set, int k) {
    const LoudnessProgramList* own = &audioBlock(d).lists[k];
    // The project's own list is used for k above 0, when it names a program, or when no loudness
    // check is chosen.
    if (k != 0 || program_count(*own) > 0 || !loudnessSelected(d)) return own;
    const AnalysisAudioStream& first = set.entries[0];
    if (!first.in_use || first.channels < 1) return own;
    // Made once and kept in the set, which gives the returned pointer a home that outlasts this
    // call.
    if (!set.layout_programs_made) {
        const std::string program =
            layout_loudness_program(first.target_layout, first.channels, set.layout_programs);
        set.layout_programs_made = true;
        WorkerLog(
            "loudness: no loudness_programs given; measuring the %d channels of stream %d "
            "as one program by their layout (%s)",
            first.channels, first.stream_index, program.c_str());
    }
    return &set.layout_programs;
}

ResultRunInfo runInfo(const WorkerDecoder* d) {
    ResultRunInfo run;
    run.output_folder = d->output_folder;
    run.project_key = d->key;
    run.processes_per_file = d->vontrix.processes_per_file;
    run.chunk_index = d->vontrix.chunk_index;
    run.project_log = d->log_path16;
    return run;
}

SegmentWindow segmentWindow(const InputState* is) {
    SegmentWindow w;
    if (!is->segment_active) return w;
    // INT64_MIN stands for a start that was not given; the window then begins at 0.
    w.start_us = is->segment_start == INT64_MIN ? 0 : is->segment_start;
    w.duration_us = is->segment_duration;  // INT64_MIN: no end
    return w;
}

// The search for the end is bounded by the 40-byte field, so a key that fills it without a
// terminating zero is taken whole.
std::string keyText(const char (&key)[40]) { return std::string(key, strnlen(key, sizeof key)); }

// Creates the result files of a stream once, before its first result.
void createResultFiles(WorkerDecoder* d, AnalysisAudioStream& s, const std::string& name) {
    ResultRunInfo run = runInfo(d);
    vontrix::worker::CreateAudioLogfileBin(run, name, &s.result_file);
    vontrix::worker::CreateAudioLogfileCsv(run, name, s.channels, &s.log_file);
}

// Queues each measured frame; writes the queue out in batches and at the end of the stream.
struct QueueSink : AudioFrameSink {
    WorkerDecoder* d;
    InputState* is;
    AnalysisAudioStream& s;
    QueueSink(WorkerDecoder* d_, InputState* is_, AnalysisAudioStream& s_)
        : d(d_), is(is_), s(s_) {}
    // Runs inside the analyser's feed or finish, with the set's mutex held. Once the stream is
    // finished, a result is written at once, because no later feed may come to push the queue over
    // its limit.
    void onFrame(const AudioFrameResult& result) override {
        push_audio_result(s.result_queue, result);  // a result without memory is lost
        if (s.result_queue.count() > kFlushAfterResults || s.finished)
            flush_audio_results(d, is, s);
    }
};

// Input position of the audio packet the listening decoder works on; a run without listening
// takes the packet the measured stream decoded last.
int64_t listeningPosition(const InputState* is, const AnalysisAudioStream& s) {
    const int64_t listening = is->listening_packet_pos;
    return listening > 0 ? listening : s.packet_pos;
}

void logRefusal(const AnalysisAudioStream& s, int error, int integration) {
    WorkerLog(
        "audio analysis of stream %d refused (%d): %d Hz, %d channels, integration time %d ms",
        s.stream_index, error, s.sample_rate, s.channels, integration);
}

// ---------------------------------------------------------------------------------------------
// Decoding

int convertFrame(AnalysisAudioStream& s, AVFrame* frame) {
    // Leaves interleaved 16-bit samples at the stream's rate and channel count in s.output and
    // returns their size in bytes. 0 means nothing usable, from an empty frame or a failed
    // conversion, and the decoder loop then goes on to the next frame.
    const int count = frame->nb_samples;
    if (count <= 0) return 0;
    // A frame already in the target format is copied as it is, without a converter.
    const bool direct = frame->format == AV_SAMPLE_FMT_S16 && frame->sample_rate == s.sample_rate &&
                        frame->ch_layout.nb_channels == s.channels;
    if (direct) {
        size_t bytes = static_cast<size_t>(count) * s.channels * 2;
        s.output.resize(bytes);
        std::memcpy(s.output.data(), frame->data[0], bytes);
        return static_cast<int>(bytes);
    }
    // The converter is kept between frames, since it carries resampling state, and rebuilt when
    // the frame's format, rate or layout changes in mid-stream.
    if (!s.swr || frame->format != s.swr_format || frame->sample_rate != s.swr_rate ||
        av_channel_layout_compare(&frame->ch_layout, &s.swr_layout) != 0) {
        swr_free(&s.swr);
        AVChannelLayout in = {};
        // An unusable layout is replaced by the default one for its channel count, as the
        // converter needs a definite layout to map channels.
        if (av_channel_layout_check(&frame->ch_layout))
            av_channel_layout_copy(&in, &frame->ch_layout);
        else
            av_channel_layout_default(&in, frame->ch_layout.nb_channels);
        int ret = swr_alloc_set_opts2(&s.swr, &s.target_layout, AV_SAMPLE_FMT_S16, s.sample_rate,
                                      &in, static_cast<AVSampleFormat>(frame->format),
                                      frame->sample_rate, 0, nullptr);
        if (ret < 0 || swr_init(s.swr) < 0) {
            char name[64] = {};
            av_channel_layout_describe(&in, name, sizeof name);
            WorkerLog(
                "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d "
                "Hz %s %d "
                "channels!",
                frame->sample_rate,
                av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)), in.nb_channels,
                s.sample_rate, av_get_sample_fmt_name(AV_SAMPLE_FMT_S16), s.channels);
            av_channel_layout_uninit(&in);
            // Leaves swr null, so the next frame tries again.
            swr_free(&s.swr);
            return 0;
        }
        av_channel_layout_uninit(&s.swr_layout);
        av_channel_layout_copy(&s.swr_layout, &in);
        av_channel_layout_uninit(&in);
        s.swr_format = frame->format;
        s.swr_rate = frame->sample_rate;
    }
    // Samples held back in the converter can come out with this frame, so it is asked for the
    // room, widened by 256 sample frames. The buffer can thus be larger than the data in it:
    // callers must go by the returned byte count.
    int room = swr_get_out_samples(s.swr, count) + 256;
    s.output.resize(static_cast<size_t>(room) * s.channels * 2);
    uint8_t* out[1] = {s.output.data()};
    int made =
        swr_convert(s.swr, out, room, const_cast<const uint8_t**>(frame->extended_data), count);
    if (made < 0) {
        WorkerLog("swr_convert() failed");
        return 0;
    }
    return made * s.channels * 2;
}

void reportAudioProgress(InputState* is, const AVPacket* pkt) {
    // Each packet is counted, but progress goes out with every 200th, and not at all while video
    // is analysed too, so that two counts do not compete.
    int64_t count = ++is->audio_packet_count;
    const WorkerDecoder& d = m_vontrix_decoder;
    if (count % kProgressEveryPackets != 0 || (d.vontrix.analyse_video && is->video_stream >= 0))
        return;
    int64_t size = is->ic && is->ic->pb ? avio_size(is->ic->pb) : 0;
    int percent = size > 0 && pkt->pos > 0 ? static_cast<int>(pkt->pos * 100 / size) : 0;
    Vontrix_SetProgress(d.key, count, percent);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

// An entry whose format is set starts: fresh counters, result queue and packet queue.
void startEntry(AnalysisAudioStream& s, AVStream* st, int stream_index) {
    // The caller sets channels, rate and layout first; this resets the running state. finished is
    // cleared too, because a failed try at the same entry leaves it at 1.
    s.stream = st;
    s.stream_index = stream_index;
    s.buffer_start_ms = kNoTime;
    s.gathered_frames = 0;
    s.idle_visits = 0;
    s.analysis_state = 0;
    audio_result_queue_init(s.result_queue);
    packet_queue_init(&s.queue);
    packet_queue_start(&s.queue);
    s.finished = 0;
}

int open_analysis_stream(WorkerDecoder* d, InputState* is, int stream_index, int k,
                         int merged_rate) {
    // Returns -1 at the first thing missing and leaves what it allocated in the entry; the caller
    // frees it with releaseDecoder.
    if (!is->ic || stream_index < 0 || stream_index >= static_cast<int>(is->ic->nb_streams))
        return -1;
    AVStream* st = is->ic->streams[stream_index];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return -1;
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return -1;
    AnalysisAudioStream& s = audioSet(is)->entries[k];
    s.codec = avcodec_alloc_context3(decoder);
    s.frame = av_frame_alloc();
    if (!s.codec || !s.frame || avcodec_parameters_to_context(s.codec, st->codecpar) < 0) return -1;
    // Gives the decoder the unit of the packet times; decode_audio_for_analysis scales the frames'
    // best_effort_timestamp by the same time base.
    s.codec->pkt_timebase = st->time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    int ret = avcodec_open2(s.codec, decoder, &options);
    av_dict_free(&options);
    if (ret < 0) return -1;
    // Lets the demuxer deliver this stream's packets; closeEntry sets the stream back to
    // AVDISCARD_ALL.
    st->discard = AVDISCARD_DEFAULT;

    // The analysed format is the stream's own: playback settings never change it.
    s.channels = std::min(s.codec->ch_layout.nb_channels, kMaxAudioChannels);
    s.sample_rate = merged_rate > 0 ? merged_rate : s.codec->sample_rate;
    if (s.channels < 1 || s.sample_rate < 1) return -1;
    av_channel_layout_uninit(&s.target_layout);
    // The codec's layout is the target only if the channel count was not capped at
    // kMaxAudioChannels and the layout is valid. Otherwise the default layout for the count is
    // taken.
    if (s.codec->ch_layout.nb_channels == s.channels &&
        av_channel_layout_check(&s.codec->ch_layout))
        av_channel_layout_copy(&s.target_layout, &s.codec->ch_layout);
    else
        av_channel_layout_default(&s.target_layout, s.channels);

    startEntry(s, st, stream_index);
    return 0;
}

// Entry k measures the embedded channel pair (0-7) of SDI input: 16-bit stereo at 48 kHz
// in packets the reading thread cuts from each captured frame.
void open_sdi_analysis_stream(AnalysisAudioStream& s, int pair, int merged_rate) {
    s.channels = 2;
    s.sample_rate = merged_rate > 0 ? merged_rate : kSdiAudioRate;
    av_channel_layout_uninit(&s.target_layout);
    av_channel_layout_default(&s.target_layout, 2);
    s.sdi_pair = pair;
    // No stream and index -1: an SDI entry is told by its sdi_pair, and closeEntry has no discard
    // setting to put back.
    startEntry(s, nullptr, -1);
}

void releaseDecoder(AnalysisAudioStream& s) {
    avcodec_free_context(&s.codec);
    av_frame_free(&s.frame);
    swr_free(&s.swr);
}

void closeEntry(AnalysisAudioStream& s) {
    // A second call does nothing, as in_use is cleared below.
    if (!s.in_use) return;
    packet_queue_abort(&s.queue);
    packet_queue_flush(&s.queue);
    releaseDecoder(s);
    if (s.stream) s.stream->discard = AVDISCARD_ALL;
    s.in_use = 0;
    s.stream_index = -1;
    s.sdi_pair = -1;
    s.stream = nullptr;
}

void flushAll(WorkerDecoder* d, InputState* is) {
    AnalysisAudioSet* set = audioSet(is);
    // Runs at the end of the feed: the analyser gives out what it still holds, the sink queues it
    // and the queue is written. A stream whose analyser was not opened or was refused, state 0 or
    // -1, is passed over.
    std::lock_guard<std::mutex> lock(set->mutex);
    auto finish = [&](AnalysisAudioStream& s) {
        if (s.analysis_state != 1) return;
        QueueSink sink(d, is, s);
        s.analyser.finish(sink);
        flush_audio_results(d, is, s);
    };
    for (auto& s : set->entries) finish(s);
    finish(set->merged);
}

void finishFeed(InputState* is) {
    AnalysisAudioSet* set = audioSet(is);
    // The serials of the queues in use are summed. analysis_audio_done is set last, after the
    // values that go with it.
    int serials = 0;
    for (auto& s : set->entries)
        if (s.in_use) serials += s.queue.serial;
    // A listening stream's packets go to its own queue, which the reading thread also waits
    // for: the listening output plays while the run lasts and does not hold its end.
    if (is->listening) serials += is->audioq.serial;
    is->audio_finished_serial = serials;
    is->audio_segment_done = 1;
    is->analysis_audio_done = 1;
}

bool projectPaused() {
    // The variable carries the request in and the project's state out. A failed call counts as not
    // paused.
    int32_t state = STATUS_GET_PAUSE;
    return Vontrix_ProjectPause(m_vontrix_decoder.key, &state) == 0 && state == STATUS_PAUSE;
}

// One decoded block of entry k, waiting while its queue is empty and the input goes on.
int decodeWaiting(InputState* is, int k) {
    AnalysisAudioStream& s = audioSet(is)->entries[k];
    // A paused project's sound waits as its pictures do (an audio-only run has no pictures
    // to hold it).
    while (!is->abort_request && projectPaused()) std::this_thread::sleep_for(kPausePoll);
    for (;;) {
        // -2 means an empty queue. While the input goes on, the wait stays in this loop and the
        // feed does not turn to another stream. After the input has ended, -2 goes back to the
        // caller after one short wait, so that the other streams get their turn.
        int r = decode_audio_for_analysis(is, k);
        if (r != -2) {
            s.idle_visits = 0;
            return r;
        }
        if (is->abort_request) return -1;
        if (is->input_ended) {
            // The end packet normally follows; an input that never sends one still ends.
            if (++s.idle_visits >= kIdleVisitsAtEnd) {
                s.finished = 1;
                return 0;
            }
            std::this_thread::sleep_for(kEmptyQueueWait);
            return -2;
        }
        std::this_thread::sleep_for(kEmptyQueueWait);
    }
}

void audio_analysis_feed_thread(WorkerDecoder* d, InputState* is) {
    AnalysisAudioSet* set = audioSet(is);
    // Measures the entries independently, one decoded block of each per pass. A result of 0 bytes
    // or less is passed on too, because it makes analyse_audio_samples write out what is queued;
    // -2 just moves on to the next entry.
    for (;;) {
        bool all_finished = true;
        for (int k = 0; k < set->opened; ++k) {
            AnalysisAudioStream& s = set->entries[k];
            if (s.finished) continue;
            all_finished = false;
            int r = decodeWaiting(is, k);
            if (r == -2) continue;
            analyse_audio_packet(d, is, k, r);
            if (r <= 0) {
                std::lock_guard<std::mutex> lock(set->mutex);
                if (s.analysis_state == 1) flush_audio_results(d, is, s);
            }
        }
        // A segment is over for the whole thread once one result has passed its end;
        // flush_audio_results sets that flag.
        if (all_finished || is->abort_request ||
            (is->segment_active && is->audio_segment_done == 1))
            break;
    }
    // The last results are written before finishFeed sets the done flags, so whoever waits for
    // those flags does not find the files half filled.
    flushAll(d, is);
    finishFeed(is);
}

void audio_analysis_feed_thread_synced(WorkerDecoder* d, InputState* is) {
    // Gathers decoded blocks per entry and hands them to analyse_audio_streams, which measures the
    // stretch that the streams have in common.
    AnalysisAudioSet* set = audioSet(is);
    const int n = set->opened;
    for (;;) {
        bool appended = false;
        for (int k = 0; k < n; ++k) {
            AnalysisAudioStream& s = set->entries[k];
            if (s.finished) continue;
            if (s.sleeping) break;  // ahead of the others: the rest of this pass waits too
            int r = decodeWaiting(is, k);
            if (r <= 0) continue;
            std::lock_guard<std::mutex> lock(set->mutex);
            // Append whole sample frames, and only what fits.
            int64_t frames = r / (2 * s.channels);
            int64_t room = kGatheringBytes / (2 * s.channels) - s.gathered_frames;
            if (frames > room) {
                WorkerLog("audio analysis: stream %d dropped %lld sample frames (buffer full)",
                          s.stream_index, static_cast<long long>(frames));
                continue;
            }
            std::memcpy(s.gathered.data() + s.gathered_frames * s.channels, s.output.data(),
                        static_cast<size_t>(frames * s.channels) * 2);
            s.gathered_frames += frames;
            appended = true;
        }
        {
            std::lock_guard<std::mutex> lock(set->mutex);
            int64_t least = -1;
            bool all_asleep = true;
            for (int k = 0; k < n; ++k) {
                const AnalysisAudioStream& s = set->entries[k];
                if (!s.finished && (least < 0 || s.gathered_frames < least))
                    least = s.gathered_frames;
            }
            int64_t tolerance =
                set->merged.analysis_state == 1 ? set->merged.analyser.max_frame_length() : 0;
            for (int k = 0; k < n; ++k) {
                AnalysisAudioStream& s = set->entries[k];
                int was = s.sleeping;
                s.sleeping = !s.finished && least > 0 && s.gathered_frames > least + tolerance;
                if (s.sleeping && !was) std::printf("SLEEP Stream %d\n", k);
                if (!s.sleeping && !s.finished) all_asleep = false;
            }
            if (all_asleep)
                for (int k = 0; k < n; ++k) set->entries[k].sleeping = 0;
        }
        bool all_finished = true;
        for (int k = 0; k < n; ++k) all_finished &= set->entries[k].finished != 0;
        // Also called when nothing was appended but all entries have finished, so that the samples
        // still gathered are measured to the last one.
        if (appended || all_finished) analyse_audio_streams(d, is);
        if (all_finished || is->abort_request ||
            (is->segment_active && is->audio_segment_done == 1))
            break;
    }
    flushAll(d, is);
    finishFeed(is);
}

}  // namespace

AnalysisAudioStream::AnalysisAudioStream() = default;

// The free functions accept null and leave null behind, so an entry that closeEntry has already
// emptied, or one that was not opened, can be destroyed as well.
AnalysisAudioStream::~AnalysisAudioStream() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    swr_free(&swr);
    av_channel_layout_uninit(&target_layout);
    av_channel_layout_uninit(&swr_layout);
}

// decode_audio_for_analysis for an SDI entry, whose packets already hold 16-bit stereo at
// 48 kHz.
static int sdi_audio_for_analysis(InputState* is, int k) {
    AnalysisAudioStream& s = audioSet(is)->entries[k];
    if (!s.in_use || s.sdi_pair < 0) return 0;
    AVPacket* pkt = nullptr;
    int serial = 0;
    // Takes at most one packet, without waiting. The function returns its bytes, -2 for an empty
    // queue, and 0 when there is nothing to measure: an aborted queue, a flush packet or the end
    // of the input.
    const int got = packet_queue_get(&s.queue, &pkt, false, &serial);
    if (got < 0) {
        s.finished = 1;
        return 0;
    }
    if (got == 0) return -2;
    s.packet_serial = serial;
    int bytes = 0;
    if (is_flush_packet(pkt)) {
        // A new serial: nothing to measure.
    } else if (!pkt->data || pkt->size <= 0) {
        // The end of the input: nothing follows.
        s.finished_serial = serial;
        s.finished = 1;
    } else {
        // The first timestamp fixes the start of the measured audio; later ones do not change it.
        if (s.buffer_start_ms == kNoTime && pkt->pts != AV_NOPTS_VALUE && pkt->time_base.den > 0)
            s.buffer_start_ms = av_rescale_q(pkt->pts, pkt->time_base, {1, 1000});
        s.output.assign(pkt->data, pkt->data + pkt->size);
        bytes = pkt->size;
    }
    av_packet_free(&pkt);
    return bytes;
}

int decode_audio_for_analysis(InputState* is, int k) {
    AnalysisAudioStream& s = audioSet(is)->entries[k];
    if (s.sdi_pair >= 0) return sdi_audio_for_analysis(is, k);
    if (!s.in_use || !s.codec) return 0;
    for (;;) {
        // The decoder is asked for a frame before it is given a packet, because one packet can
        // hold several frames. The function returns as soon as one block is converted, and the
        // next call resumes with what the decoder still holds.
        int ret = avcodec_receive_frame(s.codec, s.frame);
        if (ret >= 0) {
            if (s.buffer_start_ms == kNoTime && s.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                s.buffer_start_ms =
                    av_rescale_q(s.frame->best_effort_timestamp, s.stream->time_base, {1, 1000});
            // The clock points at the end of the frame: a start of 2.0 s and 1024 samples at
            // 48,000 Hz give about 2.021 s.
            if (s.frame->sample_rate > 0 && s.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                s.audio_clock = s.frame->best_effort_timestamp * av_q2d(s.stream->time_base) +
                                static_cast<double>(s.frame->nb_samples) / s.frame->sample_rate;
            int bytes = convertFrame(s, s.frame);
            av_frame_unref(s.frame);
            if (bytes > 0) return bytes;
            continue;
        }
        // Comes after the empty packet has drained the decoder, so the last frames have gone out
        // before the stream counts as finished.
        if (ret == AVERROR_EOF) {
            s.finished_serial = s.packet_serial;
            s.finished = 1;
            return 0;
        }
        AVPacket* pkt = nullptr;
        int serial = 0;
        int got = packet_queue_get(&s.queue, &pkt, false, &serial);
        if (got < 0) {
            s.finished = 1;
            return 0;
        }
        if (got == 0) return -2;
        s.packet_serial = serial;
        if (is_flush_packet(pkt)) {
            avcodec_flush_buffers(s.codec);
            continue;
        }
        if (!pkt->data && pkt->size == 0) {
            avcodec_send_packet(s.codec, nullptr);  // end of the stream: drain the decoder
        } else {
            reportAudioProgress(is, pkt);
            if (pkt->pos > 0) s.packet_pos = pkt->pos;
            // A packet the decoder refuses is logged and passed over; the loop goes on with the
            // next one.
            if (avcodec_send_packet(s.codec, pkt) < 0)
                WorkerLog("audio analysis: packet of stream %d not decoded", s.stream_index);
        }
        av_packet_free(&pkt);
    }
}

int analyse_audio_samples(WorkerDecoder* d, InputState* is, int k, const uint8_t* data, int bytes) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set || k < 0 || k >= kAnalysisAudioStreams) return 0;
    std::lock_guard<std::mutex> lock(set->mutex);
    AnalysisAudioStream& s = set->entries[k];
    // The first call opens the analyser and then the result files. A refusal sets the state to -1
    // and keeps it there, so later blocks return at once instead of trying and logging again.
    if (s.analysis_state == 0) {
        AudioAnalysisSetup setup;
        setup.sample_rate = s.sample_rate;
        setup.channels = s.channels;
        setup.integration_ms = audioOptions(d).audio_integration_time;
        setup.programs = programsOf(d, *set, k);
        setup.hold_last_frame = true;
        int err = s.analyser.open(setup);
        if (err != 0) {
            logRefusal(s, err, setup.integration_ms);
            s.analysis_state = -1;
        } else {
            s.analysis_state = 1;
            createResultFiles(d, s, keyText(s.stream_key));
        }
    }
    if (s.analysis_state != 1) return 0;
    QueueSink sink(d, is, s);
    if (bytes > 0 && data)
        s.analyser.feed(reinterpret_cast<const int16_t*>(data), bytes / (2 * s.channels),
                        listeningPosition(is, s), sink);
    // No bytes means a gap or the end, so the queued results are written now instead of waiting
    // for the queue to fill.
    if (bytes <= 0) flush_audio_results(d, is, s);
    return 0;
}

int analyse_audio_packet(WorkerDecoder* d, InputState* is, int k, int bytes) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set || k < 0 || k >= kAnalysisAudioStreams) return 0;
    return analyse_audio_samples(d, is, k, set->entries[k].output.data(), bytes);
}

int analyse_audio_streams(WorkerDecoder* d, InputState* is) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set) return 0;
    std::lock_guard<std::mutex> lock(set->mutex);
    AnalysisAudioStream& m = set->merged;
    if (m.analysis_state == 0) {
        // The merged audio: the opened entries in stream order, at most 16 channels in all.
        int channels = 0;
        for (int k = 0; k < set->opened; ++k) {
            const AnalysisAudioStream& s = set->entries[k];
            // Channels are given out in stream order until 16 are taken: with streams of 8, 6 and
            // 6 channels the third gives 2. Streams after that give 0 and stay outside
            // merged_sources.
            int take = std::min(s.channels, kMaxAudioChannels - channels);
            set->merged_channels_of[k] = take;
            channels += take;
            if (take > 0) {
                set->merged_sources = k + 1;
                m.sample_rate = s.sample_rate;
            }
        }
        m.channels = channels;
        const VontrixDecodingOptions& o = d->decoding_options();
        AudioAnalysisSetup setup;
        setup.sample_rate = m.sample_rate;
        setup.channels = m.channels;
        setup.integration_ms = audioOptions(d).audio_integration_time;
        // True peak, spectrum and phase are asked for only where a check that uses them was
        // chosen.
        setup.true_peak = checkSelected(d, VONTRIX_AUDIO_CHECK_TRUE_PEAK) ||
                          checkSelected(d, VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX);
        setup.spectrum = checkSelected(d, VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY) ||
                         checkSelected(d, VONTRIX_AUDIO_CHECK_AUDIO_NOISE);
        setup.phase = checkSelected(d, VONTRIX_AUDIO_CHECK_PHASE_COR_1);
        setup.loudness_window = true;
        setup.loudness_start_ms = o.qc_paramter_settings[QC_SETTING_AUDIO_LOUDNESS_START_OFFSET_MS];
        setup.loudness_length_ms = o.qc_paramter_settings[QC_SETTING_AUDIO_LOUDNESS_DURATION_MS];
        const AnalysisAudioStream& first = set->entries[0];
        if (first.in_use && first.buffer_start_ms != kNoTime && setup.integration_ms > 0) {
            int64_t t = setup.integration_ms;
            int64_t start = first.buffer_start_ms;
            // Rounded down to a whole integration step, also below zero: with 40 ms, a start of
            // 1045 gives 1040 and one of -5 gives -40.
            setup.start_time_ms = (start >= 0 ? start / t : -((-start + t - 1) / t)) * t;
        }
        if (is->segment_active && is->segment_start != INT64_MIN)
            setup.segment_start_ms = is->segment_start / 1000;
        setup.programs = programsOf(d, *set, 0);
        setup.hold_last_frame = true;
        int err = m.analyser.open(setup);
        if (err != 0) {
            logRefusal(m, err, setup.integration_ms);
            m.analysis_state = -1;
        } else {
            m.analysis_state = 1;
            // Room for the longest measured frame; its size also sets the block length of the
            // interleaving below.
            m.gathered.assign(static_cast<size_t>(m.analyser.max_frame_length()) * m.channels, 0);
            createResultFiles(d, m, keyText(is->audio_program_guid));
        }
    }
    // A refused merged analyser still empties the entries, so their buffers do not fill up while
    // the streams run to their end.
    if (m.analysis_state != 1) {
        for (int k = 0; k < set->opened; ++k)
            set->entries[k].gathered_frames = 0;  // nothing to measure
        return 0;
    }

    // Sample frames every merged entry can give: an entry that has ended gives silence so the
    // others go on; when all have ended, what is left is taken.
    int64_t n = -1, most = 0;
    bool all_finished = true;
    for (int k = 0; k < set->merged_sources; ++k) {
        const AnalysisAudioStream& s = set->entries[k];
        most = std::max(most, s.gathered_frames);
        // With 500 and 800 frames gathered from two running streams, 500 are taken. A finished
        // stream that holds nothing is left out of the minimum, or it would keep n at 0 and stop
        // the others.
        if (s.finished && s.gathered_frames == 0) continue;
        if (!s.finished) all_finished = false;
        if (n < 0 || s.gathered_frames < n) n = s.gathered_frames;
    }
    // The longest remainder counts now; the loop below fills the shorter streams up with silence.
    if (all_finished) n = most;
    if (n <= 0) return 0;

    // Interleave in blocks that fit the merged frame buffer, measuring as frames complete.
    QueueSink sink(d, is, m);
    // Set before feeding, since the sink reads it to write results out at once.
    m.finished = all_finished ? 1 : 0;
    const int64_t block =
        std::max<int64_t>(1, static_cast<int64_t>(m.gathered.size()) / m.channels);
    for (int64_t done = 0; done < n;) {
        int64_t count = std::min(block, n - done);
        int16_t* out = m.gathered.data();
        for (int64_t f = 0; f < count; ++f) {
            for (int k = 0; k < set->merged_sources; ++k) {
                const AnalysisAudioStream& s = set->entries[k];
                int take = set->merged_channels_of[k];
                int64_t at = done + f;
                // The first take channels of the stream's sample frame are copied, two bytes each.
                // A stream that has run out gives zeros for the same channels, so those of the
                // streams after it keep their places in the merged frame.
                if (at < s.gathered_frames)
                    std::memcpy(out, s.gathered.data() + at * s.channels, take * 2);
                else
                    std::memset(out, 0, take * 2);
                out += take;
            }
        }
        m.analyser.feed(m.gathered.data(), count, listeningPosition(is, set->entries[0]), sink);
        done += count;
    }
    // Each entry keeps what it holds beyond the merged frames.
    for (int k = 0; k < set->merged_sources; ++k) {
        AnalysisAudioStream& s = set->entries[k];
        // With n at 800 and 500 gathered, the 500 are used up and nothing is left. What remains
        // otherwise moves to the front, by memmove because the ranges can overlap.
        int64_t used = std::min(n, s.gathered_frames);
        int64_t left = s.gathered_frames - used;
        if (left > 0)
            std::memmove(s.gathered.data(), s.gathered.data() + used * s.channels,
                         static_cast<size_t>(left * s.channels) * 2);
        s.gathered_frames = left;
    }
    return 0;
}

int flush_audio_results(WorkerDecoder* d, InputState* is, AnalysisAudioStream& s) {
    // Callers hold the set's mutex. Without a result file, or after an earlier failed write, the
    // queue is left as it is and -1 comes back.
    if (s.result_file.empty() || s.write_failed) return -1;
    int fd = vontrix::worker::OpenResultFileBin(s.result_file);
    if (fd < 0) return -1;
    FILE* csv = d->csv_output && !s.log_file.empty()
                    ? vontrix::worker::OpenResultFileCsv(s.log_file)
                    : nullptr;
    const SegmentWindow window = segmentWindow(is);
    AudioFrameResult r;
    bool failed = false;
    while (!failed && s.result_queue.pop(r)) {
        // A result outside the segment leaves the queue without being written.
        if (window.contains(r.timestamp_ms)) {
            failed = vontrix::worker::WriteAudioResultBin(r, s.result_file, fd) < 0 ||
                     (csv && vontrix::worker::WriteAudioResultCsv(r, csv) < 0);
        }
        if (is->segment_active && window.passed(r.timestamp_ms)) {
            is->audio_segment_done = 1;
            // The whole run ends here if the video has passed the segment's end already; otherwise
            // just the audio flag is left behind.
            if (is->video_segment_done == 1) is->abort_request = 1;
        }
    }
    // Closing writes out buffered CSV text, so an error can still show up here and counts as a
    // failed write.
    if (!vontrix::worker::CloseResultFile(csv)) failed = true;
    vontrix::worker::CloseResultHandle(fd);
    if (failed) {
        // A lost result ends the run with an error; later results would stand in its place.
        s.write_failed = true;
        WorkerLog("flush_audio_results: FAILED to write %s, the analysis ends",
                  s.result_file.c_str());
        Vontrix_SetError(d->key, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE, 1);
        is->abort_request = 1;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The pipeline's side

int open_analysis_audio_streams(InputState* is) {
    WorkerDecoder* d = &m_vontrix_decoder;
    // A set from an earlier input goes first. Its feed thread must have been joined by then, as
    // destroying a joinable std::thread ends the process.
    delete is->analysis_audio;
    is->analysis_audio = new AnalysisAudioSet;
    AnalysisAudioSet* set = is->analysis_audio;
    const VontrixDecodingOptions& o = d->decoding_options();
    const bool synced = d->vontrix.synced_audio != 0;
    int merged_rate = 0;
    int a = 0;
    // Streams are opened in the order of the wanted keys, not of the input. That order decides the
    // entry index and, for merged audio, the order of the channels.
    for (int key = 0; key < kAnalysisAudioStreams && a < kAnalysisAudioStreams; ++key) {
        const char* wanted = o.audio_sub_guids[key];
        if (wanted[0] == '\0') continue;
        for (int e = 0; e < d->stream_info.num_entries && a < kAnalysisAudioStreams; ++e) {
            const VontrixStreamEntry& entry = d->stream_info.entries[e];
            if (entry.kind != VONTRIX_STREAM_AUDIO || strncmp(wanted, entry.sub_guid, 40) != 0)
                continue;
            // The merged way measures every stream at the rate of the first one opened.
            const int rate = synced ? merged_rate : 0;
            if (d->sdi_input) {
                // The entry's stream id is its channel pair, 1 to 8.
                if (entry.pid < 1 || entry.pid > kSdiChannelPairs) continue;
                open_sdi_analysis_stream(set->entries[a], entry.pid - 1, rate);
            } else if (open_analysis_stream(
                           d, is, InputStreamOfEntry(d->stream_info, is->ic, e, AVMEDIA_TYPE_AUDIO),
                           a, rate) != 0) {
                // The index a does not advance, so the emptied entry is used again for the next
                // stream that matches.
                releaseDecoder(set->entries[a]);
                set->entries[a].finished = 1;
                continue;
            }
            AnalysisAudioStream& s = set->entries[a];
            std::memcpy(s.stream_key, entry.sub_guid, sizeof s.stream_key);
            s.in_use = 1;
            if (synced) {
                if (merged_rate == 0) merged_rate = s.sample_rate;
                s.gathered.assign(kGatheringBytes / 2, 0);
            }
            ++a;
        }
    }
    set->opened = a;
    return a;
}

void start_analysis_audio_feed(WorkerDecoder* d, InputState* is) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set || set->opened == 0) return;
    // Reset before the thread starts, because the thread sets these values itself; a later reset
    // could wipe out its done flag.
    is->audio_packet_count = 0;
    is->analysis_audio_done = 0;
    is->audio_segment_done = 0;
    if (d->vontrix.synced_audio)
        set->feed = std::thread(audio_analysis_feed_thread_synced, d, is);
    else
        set->feed = std::thread(audio_analysis_feed_thread, d, is);
}

PacketQueue* analysis_audio_queue(InputState* is, int k) {
    AnalysisAudioSet* set = audioSet(is);
    // Null for an index out of range or an entry not in use, so a caller can go through the
    // indices without knowing how many were opened.
    if (!set || k < 0 || k >= kAnalysisAudioStreams || !set->entries[k].in_use) return nullptr;
    return &set->entries[k].queue;
}

int analysis_audio_sdi_pair(InputState* is, int k) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set || k < 0 || k >= kAnalysisAudioStreams || !set->entries[k].in_use) return -1;
    return set->entries[k].sdi_pair;
}

int analysis_audio_stream_index(InputState* is, int k) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set || k < 0 || k >= kAnalysisAudioStreams || !set->entries[k].in_use) return -1;
    return set->entries[k].stream_index;
}

void close_analysis_audio_streams(WorkerDecoder*, InputState* is) {
    AnalysisAudioSet* set = audioSet(is);
    if (!set) return;
    for (auto& s : set->entries) {
        // The queues are aborted first, so that the feed thread finds them closed and comes to its
        // end. Only after the join are the entries closed, because the thread works with their
        // decoders and buffers until then.
        if (s.in_use) packet_queue_abort(&s.queue);
    }
    if (set->feed.joinable()) set->feed.join();
    for (auto& s : set->entries) closeEntry(s);
    is->analysis_audio = nullptr;
    delete set;
}
