// Process-wide FFmpeg option dictionaries and the helpers that filter them per stream.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

extern AVDictionary* sws_dict;
extern AVDictionary* swr_opts;
extern AVDictionary* format_opts;
extern AVDictionary* codec_opts;

void init_opts();
void free_option_dictionaries();
// Codec options that apply to one stream; a new dictionary the caller frees. An invalid
// stream specifier ends the process with status 1.
AVDictionary* filter_stream_codec_options(AVDictionary* opts, enum AVCodecID codec_id,
                                          AVFormatContext* s, AVStream* st, const AVCodec* codec);
// One filtered dictionary per stream (free each and the array with av_freep), or none.
AVDictionary** prepare_stream_info_options(AVFormatContext* s, AVDictionary* opts);
void print_open_error(const char* name, int err);
[[noreturn]] void end_process(int status);
double RoundToDecimals(double value, int decimals);
