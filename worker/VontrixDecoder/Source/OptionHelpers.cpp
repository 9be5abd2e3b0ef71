/*
 * Holds the FFmpeg option dictionaries shared by the whole process and picks from a dictionary the
 * codec options that suit one stream. prepare_stream_info_options applies that filter to each
 * stream of a context. The dictionaries have no lock of their own.
 */
#include "OptionHelpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "WorkerDecoder.h"

// A null pointer is an empty dictionary to FFmpeg: av_dict_set allocates it on first use and
// av_dict_free sets it back to null.
AVDictionary* sws_dict = nullptr;
AVDictionary* swr_opts = nullptr;
AVDictionary* format_opts = nullptr;
AVDictionary* codec_opts = nullptr;

void init_opts() { av_dict_set(&sws_dict, "flags", "bicubic", 0); }

void free_option_dictionaries() {
    av_dict_free(&swr_opts);
    av_dict_free(&sws_dict);
    av_dict_free(&format_opts);
    av_dict_free(&codec_opts);
}

void end_process(int status) { exit(status); }

AVDictionary* filter_stream_codec_options(AVDictionary* opts, enum AVCodecID codec_id,
                                          AVFormatContext* s, AVStream* st, const AVCodec* codec) {
    AVDictionary* ret = nullptr;
    const AVDictionaryEntry* t = nullptr;
    // A context with an output format is being written, so encoder options apply; otherwise
    // decoder options do.
    int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    // Stays 0 for other stream types, so the prefixed form of an option cannot match them.
    char prefix = 0;
    const AVClass* cc = avcodec_get_class();
    if (!codec)
        codec = s->oformat ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
    switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            prefix = 'v';
            flags |= AV_OPT_FLAG_VIDEO_PARAM;
            break;
        case AVMEDIA_TYPE_AUDIO:
            prefix = 'a';
            flags |= AV_OPT_FLAG_AUDIO_PARAM;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            prefix = 's';
            flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
            break;
        default:
            break;
    }
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing t back continues
    // after the previous one.
    while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = t->key;
        size_t colon = key.find(':');
        if (colon != std::string::npos) {
            // "threads:v:0" is split into the option "threads" and the specifier "v:0"; a result
            // of 0 means that the specifier is valid but names another stream.
            int m = avformat_match_stream_specifier(s, st, key.c_str() + colon + 1);
            if (m < 0) {
                av_log(s, AV_LOG_ERROR, "Invalid stream specifier: %s.\n", key.c_str() + colon + 1);
                end_process(1);
            }
            if (m == 0) continue;
            key.resize(colon);
        }
        // Without a codec only the general codec options are searched.
        const AVClass* own = codec ? codec->priv_class : nullptr;
        // The full name is tried first, then the name without its type letter: on a video stream
        // "vthreads" is stored as "threads". Options that match neither way are left out without a
        // message.
        if (av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
            (own && av_opt_find(&own, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)))
            av_dict_set(&ret, key.c_str(), t->value, 0);
        else if (key.size() > 1 && key[0] == prefix &&
                 av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
            av_dict_set(&ret, key.c_str() + 1, t->value, 0);
    }
    return ret;
}

AVDictionary** prepare_stream_info_options(AVFormatContext* s, AVDictionary* opts) {
    if (!s->nb_streams) return nullptr;
    auto** opts_out = static_cast<AVDictionary**>(av_calloc(s->nb_streams, sizeof(AVDictionary*)));
    if (!opts_out) {
        av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
        return nullptr;
    }
    // The null codec makes the filter look one up by codec id. An element stays null when no
    // option applies to its stream.
    for (unsigned i = 0; i < s->nb_streams; i++)
        opts_out[i] = filter_stream_codec_options(opts, s->streams[i]->codecpar->codec_id, s,
                                                  s->streams[i], nullptr);
    return opts_out;
}

void print_open_error(const char* name, int err) {
    char text[128];
    const char* p = text;
    // av_strerror fails for codes it does not know, and the system's text for the errno value is
    // used instead.
    if (av_strerror(err, text, sizeof text) < 0) p = strerror(AVUNERROR(err));
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", name, p);
}

// Halves round away from zero: -1.25 with one decimal becomes -12.5, then -13, and returns -1.3.
double RoundToDecimals(double value, int decimals) {
    double f = std::pow(10.0, decimals);
    double x = value * f;
    x = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    return x / f;
}
