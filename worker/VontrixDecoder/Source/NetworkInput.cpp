/*
 * Sets input options according to the scheme at the start of the input's name, and turns the
 * stream keys of the decoding options into stream indexes. HTTP options go into the shared
 * format_opts dictionary, while the realtime settings are written straight into the format context
 * and InputState. The chosen indexes and keys are kept in the decoder, with one slot for video and
 * one per audio stream.
 */
#include "NetworkInput.h"

#include <cstring>

#include "OptionHelpers.h"

const char* const kProtocolWhitelist =
    "file,http,https,tcp,tls,udp,rtp,rtsp,rtmp,async,cache,crypto,httpproxy";

namespace {

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

int SetHttpInputOptions(WorkerDecoder* d, InputState* is, AVFormatContext* ic) {
    if (!starts_with(is->filename, "http:") && !starts_with(is->filename, "https:")) return 0;
    static const char* const kHttpOptions[][2] = {
        {"seekable", "1"},
        {"reconnect", "1"},
        {"reconnect_streamed", "1"},
        {"reconnect_delay_max", "5"},
        {"user_agent", "trelmo/ffmpeg"},
    };
    // Flags of 0 make av_dict_set overwrite an entry of the same name.
    for (const auto& o : kHttpOptions) av_dict_set(&format_opts, o[0], o[1], 0);
    // HTTPS checks the server's certificate against the system's trust store.
    if (starts_with(is->filename, "https:")) av_dict_set(&format_opts, "tls_verify", "1", 0);
    return 1;
}

int SetStreamingInputOptions(WorkerDecoder* d, InputState* is, AVFormatContext* ic) {
    static const char* const kRealtimeSchemes[] = {"rtp:", "rtsp:", "rtmp:", "udp:"};
    bool realtime = false;
    for (const char* s : kRealtimeSchemes) realtime = realtime || starts_with(is->filename, s);
    if (!realtime) return 0;
    is->realtime = 1;
    uint32_t stored = 0;
    // A failed lookup gives -1, which leaves the context's own limits as they are but still allows
    // a delay.
    const int32_t delay =
        Vontrix_GetMaxRTDelay(d->key, &stored) == 0 ? static_cast<int32_t>(stored) : -1;
    is->realtime_delay_allowed = 1;
    if (delay == 0) {
        // Zero delay shortens probing to 2 MiB and a tenth of the analysis time, and turns off
        // input buffering.
        ic->probesize = 0x200000;
        ic->flags |= AVFMT_FLAG_NOBUFFER | AVFMT_FLAG_FLUSH_PACKETS;
        ic->max_analyze_duration /= 10;
        is->realtime_delay_allowed = 0;
    } else if (delay > 0) {
        ic->max_delay = delay <= 5000000 ? delay * 1000 : -1;
    }
    return 1;
}

int SelectStreamByKey(WorkerDecoder* d, AVFormatContext* ic, const char* key, int audio_slot) {
    // This result stands when no entry matches the key.
    int result = d->vontrix.raw_frame_flag ? 0 : -1;
    const StreamInformation& info = d->stream_info;
    for (int e = 0; e < info.num_entries && e < kMaxStreamEntries; e++) {
        const VontrixStreamEntry& entry = info.entries[e];
        if (strncmp(entry.sub_guid, key, 40) != 0) continue;
        if (entry.kind == 1)
            memcpy(d->chosen_audio_key[audio_slot], key, 40);
        else
            memcpy(d->chosen_video_key, key, 40);
        // SDI input keeps the entry's pid as the result; other inputs replace it with what
        // InputStreamOfEntry finds. The loop runs on after a match, so the last matching entry
        // decides.
        result = entry.pid;
        if (d->sdi_input) continue;
        enum AVMediaType type = entry.kind == 0   ? AVMEDIA_TYPE_VIDEO
                                : entry.kind == 1 ? AVMEDIA_TYPE_AUDIO
                                                  : static_cast<AVMediaType>(entry.kind);
        result = InputStreamOfEntry(info, ic, e, type);
    }
    return result;
}

int SelectStreamsByKey(WorkerDecoder* d, AVFormatContext* ic) {
    const VontrixDecodingOptions& opt = d->decoding_options();
    // The 41st byte is never written, so a key that fills all 40 bytes still ends in a zero.
    char key[41] = {};
    memcpy(key, opt.video_sub_guid, 40);
    d->chosen_video_index = SelectStreamByKey(d, ic, key, 0);
    for (int k = 0; k < kAnalysisAudioStreams; k++) {
        memcpy(key, opt.audio_sub_guids[k], 40);
        // An empty audio key leaves its slot's index untouched, whereas the video key is looked up
        // even when empty.
        if (key[0]) d->chosen_audio_index[k] = SelectStreamByKey(d, ic, key, k);
    }
    return 0;
}
