/*
 * Plays the listening audio of a run: packets from audioq are decoded, converted to the output's
 * 16-bit format and copied into the buffers SDL asks for, and the audio clock follows what was
 * handed over. The open functions hang one ListeningAudio on the InputState, open the output and
 * start the queue before unpausing the device. From then on audio_output_callback pulls data
 * through decode_listening_audio, or through sdi_listening_audio, which needs no decoder or
 * resampler. Packet serials separate data from before and after a seek. Closing follows a fixed
 * order because the callback runs on SDL's own thread.
 */
#include "ListeningAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "AnalysisAudioStream.h"
#include "AudioDisplay.h"
#include "AudioDrift.h"
#include "PacketQueue.h"
#include "SdiAudio.h"
#include "StreamComponent.h"
#include "WorkerDecoder.h"

extern "C" {
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

// Made by one of the two open functions and deleted by listening_audio_close. Once the device
// runs, the callback thread works on these fields without a lock, so the device has to be closed
// before the object goes.
struct ListeningAudio {
    AVCodecContext* avctx = nullptr;
    AVFrame* frame = nullptr;
    // Serial of the packet taken last; -1 matches no running queue, so no frame is asked for
    // before the first packet.
    int pkt_serial = -1;
    AVPacket* pending = nullptr;  // refused by the decoder (EAGAIN), sent again first
    // Expected time stamp of the next frame, in next_pts_tb units, for frames that come without
    // one.
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_pts_tb{0, 1};

    AudioOutputParams src;  // what the resampler converts from
    AudioOutputParams hw;
    SwrContext* swr = nullptr;
    std::vector<uint8_t> converted;
    // Points into converted or sdi_block and owns nothing, so it's valid until that vector is
    // filled again.
    const uint8_t* buf = nullptr;  // null: silence
    int buf_size = 0;
    int buf_index = 0;
    // Size of one output buffer in bytes, used to estimate how much sound is still ahead of the
    // listener.
    int hw_buf_size = 0;

    AudioDrift drift;  // following a master clock other than audio

    double clock = NAN;  // time at the end of the last decoded frame
    int clock_serial = -1;

    bool device_open = false;
    bool feeds_analysis = false;  // played samples go to analysis entry 0 as they are

    // Embedded audio of SDI input: blocks of the reading thread instead of a decoder.
    bool sdi = false;
    std::vector<uint8_t> sdi_block;  // the block being played

    FILE* dump = nullptr;  // copy of every played byte, for tests (VONTRIX_LISTENING_DUMP)

    // What a window shows of the played samples; only with a device and a window.
    std::shared_ptr<AudioDisplay> display;

    ListeningAudio() = default;
    // A copy would free the same decoder, frame and resampler twice.
    ListeningAudio(const ListeningAudio&) = delete;
    ListeningAudio& operator=(const ListeningAudio&) = delete;
    // The FFmpeg free functions accept null pointers, so this also cleans up after an open that
    // stopped halfway.
    ~ListeningAudio() {
        if (dump) fclose(dump);
        av_packet_free(&pending);
        swr_free(&swr);
        av_frame_free(&frame);
        avcodec_free_context(&avctx);
        av_channel_layout_uninit(&src.ch_layout);
        av_channel_layout_uninit(&hw.ch_layout);
    }
};

namespace {

// Guards InputState::listening against its closing while the main thread takes the display.
std::mutex g_display_mutex;

void make_display(ListeningAudio* la) {
    auto display = std::make_shared<AudioDisplay>();
    display->channels = la->hw.channels;
    display->rate = la->hw.freq;
    la->display = std::move(display);
}

void log_both(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_both(int level, const char* format, ...) {
    // The text is formatted once and used for both logs, since a va_list can't be walked twice
    // without a copy. Messages over 511 characters are cut.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    av_log(nullptr, level, "%s", text);
    size_t n = strlen(text);
    if (n && text[n - 1] == '\n') text[n - 1] = 0;
    WorkerLog("%s", text);
}

bool same_source(const AudioOutputParams& p, const AVFrame* f) {
    return p.fmt == f->format && p.freq == f->sample_rate &&
           av_channel_layout_compare(&p.ch_layout, &f->ch_layout) == 0;
}

// Receives the next decoded frame of the current serial: 1, 0 at the end of the stream, -1
// when the queue was aborted.
int receive_audio_frame(InputState* is, ListeningAudio* la) {
    for (;;) {
        // After a seek the queue's serial is ahead of the last packet's. Frames still inside the
        // decoder then belong to the old position, so none is taken until the flush packet has
        // been handled.
        if (la->pkt_serial == is->audioq.serial) {
            int ret = avcodec_receive_frame(la->avctx, la->frame);
            if (ret >= 0) return 1;
            if (ret == AVERROR_EOF) {
                // The reading thread sees the stream played out (the analysis feed reports
                // its own end when it runs).
                if (!m_vontrix_decoder.vontrix.analyse_audio)
                    is->audio_finished_serial = la->pkt_serial;
                // A drained decoder refuses further packets until it is flushed; this lets playing
                // go on after a seek back from the end.
                avcodec_flush_buffers(la->avctx);
                return 0;
            }
        }
        // A refused packet goes first to keep the decoding order. It came with the current
        // pkt_serial, so the serial check below still drops it if a seek happened meanwhile.
        AVPacket* pkt = la->pending;
        la->pending = nullptr;
        if (!pkt) {
            int serial = 0;
            // Blocks until a packet arrives or the queue is aborted, so the calling audio thread
            // can stand still here.
            if (packet_queue_get(&is->audioq, &pkt, true, &serial) < 0) return -1;
            la->pkt_serial = serial;
        }
        if (is_flush_packet(pkt)) {
            avcodec_flush_buffers(la->avctx);
            if (!m_vontrix_decoder.vontrix.analyse_audio) is->audio_finished_serial = -1;
            // The old position's running time stamp would be wrong for the first frame after a
            // seek.
            la->next_pts = AV_NOPTS_VALUE;
            av_packet_free(&pkt);  // the queue hands out a marker of its own
            continue;
        }
        // Leftovers from before a seek are thrown away without being decoded.
        if (la->pkt_serial != is->audioq.serial) {
            av_packet_free(&pkt);
            continue;
        }
        if (pkt->pos > 0) is->listening_packet_pos = pkt->pos;
        // An empty packet marks the end of the stream and is passed as null, which starts
        // draining. Errors other than EAGAIN just lose this packet, and the loop goes on with the
        // next.
        int ret = avcodec_send_packet(la->avctx, pkt->size ? pkt : nullptr);
        if (ret == AVERROR(EAGAIN)) {
            la->pending = pkt;
            continue;
        }
        av_packet_free(&pkt);
    }
}

// What the output plays can be copied to the file named in the environment, so that tests hear
// it through a device that has no sound.
FILE* open_dump() {
    const char* path = std::getenv("VONTRIX_LISTENING_DUMP");
    return path && *path ? fopen(path, "wb") : nullptr;
}

}  // namespace

// Gives the channel count to try after a refused one, 0 when none is left. Odd counts above 1 go
// to 6 and even ones step down, so the search ends: 8 (read as 7) gives 6, then 4, 2, 1 and 0.
int next_audio_channel_count(int channels) {
    static const int next[] = {0, 0, 1, 6, 2, 6, 4, 6};
    return next[std::clamp(channels, 0, 7)];
}

// Fills hw with the format the output really takes and returns its buffer size in bytes, or -1.
// The sample format is fixed to signed 16 bit, while channels and rate may differ from the wanted
// ones, so callers have to read them back from hw.
int open_audio_output(InputState* is, const AVChannelLayout* wanted_layout, int wanted_channels,
                      int wanted_rate, AudioOutputParams* hw, const AudioOpener& opener) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    // The environment overrides the stream's channel count. If the two differ, the stream's layout
    // no longer fits and the default layout of the new count is used.
    if (const char* env = std::getenv("SDL_AUDIO_CHANNELS")) wanted_channels = std::atoi(env);
    AVChannelLayout layout{};
    if (wanted_layout && wanted_layout->nb_channels == wanted_channels &&
        wanted_layout->order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, wanted_layout);
    else
        av_channel_layout_default(&layout, wanted_channels);
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        // The down-mix pair is no output channel.
        uint64_t mask = layout.u.mask & ~uint64_t(AV_CH_LAYOUT_STEREO_DOWNMIX);
        av_channel_layout_uninit(&layout);
        // A layout made of nothing but the down-mix pair leaves an empty mask, so it falls back to
        // the default layout.
        if (mask)
            av_channel_layout_from_mask(&layout, mask);
        else
            av_channel_layout_default(&layout, wanted_channels);
    }
    wanted_channels = layout.nb_channels;
    if (wanted_rate <= 0 || wanted_channels <= 0) {
        av_channel_layout_uninit(&layout);
        log_both(AV_LOG_ERROR, "Invalid sample rate or channel count!\n");
        return -1;
    }

    // Without audible output no device is opened: the wanted format stands as the hardware format
    // and this size replaces the one SDL would report.
    int size = wanted_channels * kAudioOutputBytesPerChannel;
    if (v.display_audio) {
        SDL_AudioSpec wanted{};
        SDL_AudioSpec obtained{};
        wanted.freq = wanted_rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = static_cast<Uint8>(wanted_channels);
        wanted.silence = 0;
        wanted.samples = kAudioOutputSamples;
        wanted.callback = audio_output_callback;
        wanted.userdata = is;
        for (;;) {
            // Because an obtained spec is passed, SDL may open with another format, rate or
            // channel count instead of converting. The checks below depend on that.
            int ret = opener ? opener(&wanted, &obtained) : SDL_OpenAudio(&wanted, &obtained);
            if (ret >= 0) break;
            log_both(AV_LOG_WARNING, "SDL_OpenAudio (%d channels): %s\n", wanted.channels,
                     SDL_GetError());
            wanted.channels = static_cast<Uint8>(next_audio_channel_count(wanted.channels));
            if (!wanted.channels) {
                log_both(AV_LOG_ERROR, "No more channel combinations to try, audio open failed\n");
                av_channel_layout_uninit(&layout);
                return -1;
            }
        }
        if (obtained.format != AUDIO_S16SYS) {
            log_both(AV_LOG_ERROR, "SDL advised audio format %d is not supported!\n",
                     obtained.format);
            SDL_CloseAudio();
            av_channel_layout_uninit(&layout);
            return -1;
        }
        // Also true after a fallback: if 6 channels were refused and 2 accepted, the layout
        // becomes stereo so that the resampler mixes down.
        if (obtained.channels != layout.nb_channels) {
            av_channel_layout_uninit(&layout);
            av_channel_layout_default(&layout, obtained.channels);
            // A count without a standard layout comes back without native order, which leaves no
            // channel positions to convert to.
            if (layout.order != AV_CHANNEL_ORDER_NATIVE) {
                log_both(AV_LOG_ERROR, "SDL advised channel count %d is not supported!\n",
                         obtained.channels);
                SDL_CloseAudio();
                return -1;
            }
        }
        wanted_rate = obtained.freq;
        size = static_cast<int>(obtained.size);
    }
    hw->fmt = AV_SAMPLE_FMT_S16;
    hw->freq = wanted_rate;
    av_channel_layout_uninit(&hw->ch_layout);
    // The struct assignment hands the layout over to hw, so it isn't released here from this point
    // on.
    hw->ch_layout = layout;
    hw->channels = layout.nb_channels;
    // Bytes of one sample across the channels, then bytes per second: 16-bit stereo at 48000 Hz
    // gives 4 and 192000.
    hw->frame_size = av_samples_get_buffer_size(nullptr, hw->channels, 1, hw->fmt, 1);
    hw->bytes_per_sec = av_samples_get_buffer_size(nullptr, hw->channels, hw->freq, hw->fmt, 1);
    if (hw->frame_size <= 0 || hw->bytes_per_sec <= 0) {
        log_both(AV_LOG_ERROR, "av_samples_get_buffer_size() failed\n");
        if (v.display_audio) SDL_CloseAudio();
        return -1;
    }
    return size;
}

// Decodes and converts one frame, leaves it in buf and returns its size in bytes. Returns -1 on
// pause, abort or a failed conversion, which the callback turns into silence.
int decode_listening_audio(InputState* is) {
    ListeningAudio* la = is->listening;
    if (!la || is->pause_request) return -1;
    for (;;) {
        int got = receive_audio_frame(is, la);
        if (got < 0) return -1;
        if (got > 0) break;
        // End of the stream: wait for what the reading thread queues next (a seek or the end).
    }
    AVFrame* f = la->frame;
    // Time stamps are counted in samples from here on, which makes the end of a frame its pts plus
    // its sample count.
    AVRational tb{1, f->sample_rate};
    if (f->pts != AV_NOPTS_VALUE)
        f->pts = av_rescale_q(f->pts, la->avctx->pkt_timebase, tb);
    else if (la->next_pts != AV_NOPTS_VALUE)
        f->pts = av_rescale_q(la->next_pts, la->next_pts_tb, tb);
    if (f->pts != AV_NOPTS_VALUE) {
        // With pts 48000 and 1024 samples, a following frame without a time stamp is placed at
        // 49024.
        la->next_pts = f->pts + f->nb_samples;
        la->next_pts_tb = tb;
    }

    // When another clock is master, the frame is stretched or shortened a little to close the gap
    // between audio and that clock. The result is a sample count at the frame's own rate.
    const int wanted = audio_drift_wanted_samples(
        la->drift, f->nb_samples, clock_time(&is->audclk) - master_clock_time(is), f->sample_rate,
        master_sync_type(is) == kSyncAudioMaster);
    // src starts without a sample format, so the first frame builds the resampler; later it is
    // rebuilt when format, rate or layout changes in mid-stream.
    if (!same_source(la->src, f)) {
        swr_free(&la->swr);
        int ret =
            swr_alloc_set_opts2(&la->swr, &la->hw.ch_layout, la->hw.fmt, la->hw.freq, &f->ch_layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        if (ret < 0 || swr_init(la->swr) < 0) {
            char in[64] = {}, out[64] = {};
            av_channel_layout_describe(&f->ch_layout, in, sizeof in);
            av_channel_layout_describe(&la->hw.ch_layout, out, sizeof out);
            log_both(AV_LOG_ERROR,
                     "Cannot create sample rate converter for conversion of %d Hz %s %d channels "
                     "to %d Hz %s %d channels!\n",
                     f->sample_rate, in, f->ch_layout.nb_channels, la->hw.freq, out,
                     la->hw.channels);
            swr_free(&la->swr);
            return -1;
        }
        la->src.fmt = static_cast<AVSampleFormat>(f->format);
        la->src.freq = f->sample_rate;
        av_channel_layout_uninit(&la->src.ch_layout);
        av_channel_layout_copy(&la->src.ch_layout, &f->ch_layout);
        la->src.channels = f->ch_layout.nb_channels;
    }

    // Both values are in output samples: how many to add or drop, and over what distance. At 48000
    // Hz on both sides, 1024 samples with 1034 wanted give 10 over 1034. The 64-bit product keeps
    // long frames at high rates from overflowing.
    if (wanted != f->nb_samples &&
        swr_set_compensation(la->swr,
                             int((int64_t(wanted) - f->nb_samples) * la->hw.freq / f->sample_rate),
                             int(int64_t(wanted) * la->hw.freq / f->sample_rate)) < 0) {
        log_both(AV_LOG_ERROR, "swr_set_compensation() failed\n");
        return -1;
    }
    // The 256 extra samples leave room for what the resampler held back from earlier frames. 1024
    // samples from 44100 to 48000 Hz give 1114 + 256 = 1370.
    const int out_count = static_cast<int>(int64_t(wanted) * la->hw.freq / f->sample_rate) + 256;
    const int out_size =
        av_samples_get_buffer_size(nullptr, la->hw.channels, out_count, la->hw.fmt, 0);
    if (out_size < 0) {
        log_both(AV_LOG_ERROR, "av_samples_get_buffer_size() failed\n");
        return -1;
    }
    la->converted.resize(out_size);
    uint8_t* out = la->converted.data();
    int samples = swr_convert(la->swr, &out, out_count,
                              const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (samples < 0) {
        log_both(AV_LOG_ERROR, "swr_convert() failed\n");
        return -1;
    }
    // A completely filled buffer suggests that the resampler still holds samples that found no
    // room.
    if (samples == out_count) log_both(AV_LOG_WARNING, "audio buffer is probably too small\n");
    la->buf = la->converted.data();
    la->clock = f->pts == AV_NOPTS_VALUE
                    ? NAN
                    : double(f->pts) / f->sample_rate + double(f->nb_samples) / f->sample_rate;
    // The serial travels with the clock, so that a time from before a seek can be told from a
    // current one.
    la->clock_serial = la->pkt_serial;
    return samples * la->hw.frame_size;
}

// Takes one block without waiting and returns its size in bytes. 0 stands for a pause, an empty or
// aborted queue, a flush packet or the end of input, and the callback fills the gap with silence.
int sdi_listening_audio(InputState* is) {
    ListeningAudio* la = is->listening;
    if (!la || is->pause_request) return 0;
    AVPacket* pkt = nullptr;
    int serial = 0;
    if (packet_queue_get(&is->audioq, &pkt, false, &serial) <= 0) return 0;
    int size = 0;
    if (is_flush_packet(pkt)) {
        if (!m_vontrix_decoder.vontrix.analyse_audio) is->audio_finished_serial = -1;
    } else if (pkt->size == 0) {
        // The end of the input: the reading thread sees the listening side played out (the
        // analysis feed reports its own end when it runs).
        if (!m_vontrix_decoder.vontrix.analyse_audio) is->audio_finished_serial = serial;
    } else {
        // The packet is freed below, while the block may be played over several callbacks, so its
        // bytes are copied.
        la->sdi_block.assign(pkt->data, pkt->data + pkt->size);
        la->buf = la->sdi_block.data();
        // The block starts with its video frame: the time stamp counts frames.
        la->clock =
            double(pkt->pts) * (pkt->size / vontrix::worker::kSdiPairSampleBytes) / la->hw.freq;
        la->clock_serial = serial;
        size = pkt->size;
    }
    av_packet_free(&pkt);
    return size;
}

// Runs on SDL's audio thread and has to fill all len bytes. What is left of a block stays in buf
// for the next call, so block and buffer sizes needn't match.
void audio_output_callback(void* opaque, Uint8* stream, int len) {
    auto* is = static_cast<InputState*>(opaque);
    ListeningAudio* la = is->listening;
    // Taken before decoding, so that time spent waiting for packets doesn't shift the audio clock.
    const int64_t callback_time = av_gettime_relative();
    Uint8* const played = stream;
    const int played_len = len;
    while (len > 0) {
        if (la->buf_index >= la->buf_size) {
            int size = la->sdi ? sdi_listening_audio(is) : decode_listening_audio(is);
            // SDI blocks come at the input's pace: none waiting is a gap, not a wait.
            if (size < 0 || (la->sdi && size == 0)) {
                // Silence for as many whole sample frames as fit in one SDL buffer.
                la->buf = nullptr;
                size = kAudioOutputSamples / la->hw.frame_size * la->hw.frame_size;
            }
            la->buf_size = size;
            la->buf_index = 0;
            // The resampler may give nothing for a short frame; the next one is then decoded at
            // once.
            if (size == 0) continue;
        }
        // With 1096 bytes left in the block and 2048 asked for, this round copies 1096 and the
        // next takes 952 from a new block.
        int n = std::min(la->buf_size - la->buf_index, len);
        if (la->buf)
            std::memcpy(stream, la->buf + la->buf_index, n);
        else
            std::memset(stream, 0, n);
        // Silence put in for a pause or a gap isn't passed to the analysis, which would otherwise
        // measure sound the stream doesn't have.
        if (la->feeds_analysis && la->buf)
            analyse_audio_samples(&m_vontrix_decoder, is, 0, stream, n);
        len -= n;
        stream += n;
        la->buf_index += n;
    }
    if (la->dump) fwrite(played, 1, played_len, la->dump);
    const int unplayed = la->buf_size - la->buf_index;
    if (la->display) la->display->push(played, played_len, unplayed, callback_time);
    // The clock is set back by what was not yet heard: the rest of the block and two output
    // buffers taken as still queued. With 4096-byte buffers, 1408 bytes unplayed and 192000 bytes
    // per second that is 9600 / 192000 = 0.05 s. Without a time stamp the clock keeps its last
    // setting.
    if (!std::isnan(la->clock)) {
        set_clock_at(&is->audclk,
                     la->clock - double(2 * la->hw_buf_size + unplayed) / la->hw.bytes_per_sec,
                     la->clock_serial, callback_time / 1000000.0);
        sync_clock_to_slave(&is->extclk, &is->audclk);
    }
}

// Returns 0, or -1 with listening reset to null and everything opened so far released. The
// stream's fields on the InputState are set after the output has opened, so a failure leaves them
// untouched.
int listening_audio_open(InputState* is, int stream_index) {
    const RunSettings& v = m_vontrix_decoder.vontrix;
    AVStream* st = is->ic->streams[stream_index];
    auto* la = new ListeningAudio();
    if (open_stream_decoder(is, st, &la->avctx) < 0) {
        delete la;
        return -1;
    }
    la->frame = av_frame_alloc();
    const AVCodecContext* c = la->avctx;
    is->listening = la;  // the callback finds its state from the first call on
    int size =
        open_audio_output(is, &c->ch_layout, c->ch_layout.nb_channels, c->sample_rate, &la->hw);
    if (size < 0) {
        is->listening = nullptr;
        delete la;
        return -1;
    }
    la->device_open = v.display_audio != 0;
    la->hw_buf_size = size;
    // The drift correction is tuned to the output's buffer size, since the audio clock is no finer
    // than that.
    la->drift = audio_drift_for_output(size, la->hw.bytes_per_sec);
    la->src.fmt = AV_SAMPLE_FMT_NONE;  // the first frame builds the resampler
    la->dump = open_dump();
    if (la->device_open && v.display_video) make_display(la);
    // The analysis takes the played samples only as the stream has them (no down-mix).
    la->feeds_analysis = v.analyse_audio && !m_vontrix_decoder.sdi_input &&
                         la->hw.channels == c->ch_layout.nb_channels &&
                         la->hw.freq == c->sample_rate;
    // Lets the demuxer deliver this stream's packets; listening_audio_close turns them off again.
    st->discard = AVDISCARD_DEFAULT;
    is->audio_st = st;
    is->audio_stream = stream_index;
    // A new queue counts as aborted, and reading from it would fail. It is started before the
    // device, which SDL opens paused, begins to call back.
    packet_queue_start(&is->audioq);
    if (la->device_open) SDL_PauseAudio(0);
    return 0;
}

// The returned reference keeps the display alive even if the audio is closed while the window is
// still drawing from it. Null without listening audio or without a window.
std::shared_ptr<AudioDisplay> listening_audio_display(const InputState* is) {
    std::lock_guard<std::mutex> lock(g_display_mutex);
    return is->listening ? is->listening->display : nullptr;
}

int sdi_listening_pair(const InputState* is) {
    const ListeningAudio* la = is->listening;
    // Channels 1 and 2, whatever the analysis keys name.
    return la && la->sdi ? 0 : -1;
}

// Opens the output for embedded SDI audio. There is no stream or decoder here: audio_st stays
// unset, and the blocks the reading thread queues are played unchanged.
int sdi_listening_audio_open(InputState* is) {
    using vontrix::worker::kSdiAudioRate;
    constexpr int kPairChannels = 2;
    auto* la = new ListeningAudio();
    // Set before the output opens, because the callback chooses its source by it and there is no
    // decoder to fall back on.
    la->sdi = true;
    is->listening = la;  // the callback finds its state from the first call on
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const int size = open_audio_output(is, &stereo, kPairChannels, kSdiAudioRate, &la->hw);
    if (size < 0) {
        is->listening = nullptr;
        delete la;
        return -1;
    }
    // The blocks are 16-bit stereo at 48 kHz as they are: a device that asks otherwise gets
    // no SDI listening.
    if (la->hw.freq != kSdiAudioRate || la->hw.channels != kPairChannels) {
        WorkerLog("SDI listening audio: the output takes %d Hz, %d channels", la->hw.freq,
                  la->hw.channels);
        // The device holds a pointer to this run and has to stop before the state is deleted.
        if (m_vontrix_decoder.vontrix.display_audio) SDL_CloseAudio();
        is->listening = nullptr;
        delete la;
        return -1;
    }
    la->device_open = m_vontrix_decoder.vontrix.display_audio != 0;
    la->hw_buf_size = size;
    la->dump = open_dump();
    if (la->device_open && m_vontrix_decoder.vontrix.display_video) make_display(la);
    WorkerLog("SDI listening audio: channel pair %d", sdi_listening_pair(is) + 1);
    packet_queue_start(&is->audioq);
    if (la->device_open) SDL_PauseAudio(0);
    return 0;
}

void listening_audio_close(InputState* is) {
    ListeningAudio* la = is->listening;
    if (!la) return;
    // The abort comes first: it wakes a callback blocked on an empty queue. SDL_CloseAudio waits
    // for a running callback to return and would otherwise hang.
    packet_queue_abort(&is->audioq);
    if (la->device_open) SDL_CloseAudio();
    // With the device closed, no callback takes packets while the queue is emptied.
    packet_queue_flush(&is->audioq);
    {
        // The main thread may be drawing from the display: it keeps its own reference.
        std::lock_guard<std::mutex> lock(g_display_mutex);
        is->listening = nullptr;
    }
    // Outside the lock, which just has to cover the pointer that listening_audio_display reads.
    delete la;
    // SDI listening has no stream, hence the check.
    if (is->audio_st) is->audio_st->discard = AVDISCARD_ALL;
    is->audio_st = nullptr;
    is->audio_stream = -1;
}
