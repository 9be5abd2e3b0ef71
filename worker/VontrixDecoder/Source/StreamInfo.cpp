/*
 * Describes an opened input in the worker's StreamInformation. GetStreamInfo resets the record,
 * takes the container's facts and then has vontrix_get_stream_info describe the streams program by
 * program, followed by the streams that no read program lists. That function lets fill_codec_info
 * decide whether a stream counts, and clears the entry again if it does not. An SDI input takes
 * its names from a fixed table and gets additional audio entries. At the end the result is
 * compared with the stored project, whose entries replace the new ones on a match;
 * InputStreamOfEntry leads from an entry back to the demuxer's stream.
 */
#include "StreamInfo.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "InitDecoder.h"
#include "SdiAudio.h"

namespace {

// Set by take_timecode_tag and used at the end of GetStreamInfo: frames can become milliseconds
// only once the video entries and their frame rates are known. The frame number counts only while
// the flag is true.
bool g_timecode_parsed = false;
int g_timecode_frames = 0;

// Names of an SDI input by its format table index: the format, and the video entry's codec.
struct SdiModeText {
    const char* format;
    const char* codec;
};
// The position in the table is the mode number, so rows must keep their order. Row 0 also serves
// for modes outside the table.
constexpr SdiModeText kSdiModeTexts[] = {
    {"xxx", "xxx"},
    {"SDI 525 i 29.97", "720x525 i 29.97"},
    {"SDI 625 i 25", "720x625 i 25"},
    {"HD-SDI 720 p 23.98", "1280x720 p 23.98"},
    {"HD-SDI 720 p 24", "1280x720 p 24"},
    {"HD-SDI 720 p 25", "1280x720 p 25"},
    {"HD-SDI 720 p 29.97", "1280x720 p 29.97"},
    {"HD-SDI 720 p 30", "1280x720 p 30"},
    {"HD-SDI 720 p 50", "1280x720 p 50"},
    {"HD-SDI 720 p 59.94", "1280x720 p 59_94"},
    {"HD-SDI 720 p 60", "1280x720 p 60"},
    {"HD-SDI 1080 p 23.98", "1920x1080 p 23_98"},
    {"HD-SDI 1080 p 24", "1920x1080 p 24"},
    {"HD-SDI 1080 p 25", "1920x1080 p 25"},
    {"HD-SDI 1080 p 29.97", "1920x1080 p 29_97"},
    {"HD-SDI 1080 p 30", "1920x1080 p 30"},
    {"HD-SDI 1080 i 25", "1920x1080 i 25"},
    {"HD-SDI 1080 i 59.94", "1920x1080 i 29.97"},
    {"HD-SDI 1080 i 30", "1920x1080 i 30"},
    {"3G-SDI 1080 p 50", "1920x1080 i 25"},
    {"3G-SDI 1080 p 59.94", "1920x1080 i 59.94"},
    {"3G-SDI 1080 p 60", "1920x1080 i 60"},
};
using vontrix::worker::kSdiAudioRate;
using vontrix::worker::kSdiChannelPairs;
// What a channel pair's entry reports as its bit rate: bytes per second.
constexpr int kSdiPairBitRate = kSdiAudioRate * vontrix::worker::kSdiPairSampleBytes;

const SdiModeText& sdi_mode_text(int mode) {
    const int count = static_cast<int>(sizeof kSdiModeTexts / sizeof kSdiModeTexts[0]);
    return kSdiModeTexts[mode >= 0 && mode < count ? mode : 0];
}

// The eight embedded channel pairs of an SDI input, after its video entry.
void add_sdi_audio_entries(StreamInformation& info) {
    // Pair numbers start at 1 while the channel labels start at 0: pair 1 is named 00/01 and pair
    // 2 is 02/03. The loop also stops when the entry table is full.
    for (int n = 1; n <= kSdiChannelPairs && info.num_entries < kMaxStreamEntries; ++n) {
        const int e = info.num_entries;
        VontrixStreamEntry& entry = info.entries[e];
        memset(&entry, 0, sizeof entry);
        CreateNewGUID(entry.sub_guid);
        snprintf(entry.codec_name, sizeof entry.codec_name, "SDI CH.Pair %02d/%02d", 2 * n - 2,
                 2 * n - 1);
        entry.kind = 1;
        entry.pid = n;
        entry.stream_index = n;
        entry.sample_rate = kSdiAudioRate;
        entry.channels = 2;
        entry.bits_per_sample = 16;
        entry.bit_rate = kSdiPairBitRate;
        snprintf(entry.sample_or_pixel_format, sizeof entry.sample_or_pixel_format, "s16");
        entry.format_id = AV_SAMPLE_FMT_S16;
        info.input_index[e] = -1;  // no stream of the demuxer: the audio comes with each frame
        info.num_audio++;
        info.num_entries++;
        // The pairs are filed under program 0, the same record that takes streams without a
        // program.
        ProgramRecord& prog = info.programs[0];
        // The new entry goes behind those already listed, so entry_total must be raised only after
        // this store.
        if (prog.entry_total < kMaxStreamEntries) prog.entries[prog.entry_total] = e;
        prog.audio_count++;
        prog.entry_total++;
    }
}

// Copies at most size - 1 characters into a zeroed field, so the text stays terminated when it is
// cut. A null source leaves the field empty.
void copy_text(char* dst, size_t size, const char* src) {
    memset(dst, 0, size);
    if (src) strncpy(dst, src, size - 1);
}

// Overwrites the start time with a valid timecode tag. It runs for the container first and then
// for each stream described, so the last valid tag wins. The fourth field holds frames at this
// point and is converted at the end of GetStreamInfo.
void take_timecode_tag(WorkerDecoder* d, AVDictionary* metadata) {
    const AVDictionaryEntry* tag = av_dict_get(metadata, "timecode", nullptr, 0);
    int tc[4];
    if (tag && parse_timecode(tag->value, tc)) {
        for (int i = 0; i < 4; i++) d->stream_info.start_time[i] = tc[i];
        g_timecode_parsed = true;
        g_timecode_frames = tc[3];
    }
}

}  // namespace

// All five conversions must succeed and the separator before the frames must be one of three:
// "10:00:00;12" gives 10, 0, 0, 12. On failure out may be partly written, so use it only after
// true. The ranges of the numbers are not checked.
bool parse_timecode(const char* text, int out[4]) {
    char sep = 0;
    return sscanf(text, "%d:%d:%d%c%d", &out[0], &out[1], &out[2], &sep, &out[3]) == 5 &&
           (sep == ':' || sep == ';' || sep == '.');
}

// Fills entry e and raises the counters of the input and the program. Only audio, and video that
// is not an attached picture, raises num_entries; the caller recognises a stream that is not kept
// by the unchanged count.
void fill_codec_info(WorkerDecoder* d, AVStream* st, InputState* is, int e, int program) {
    StreamInformation& info = d->stream_info;
    VontrixStreamEntry& entry = info.entries[e];
    const AVCodecParameters* par = st->codecpar;
    const AVCodec* dec = avcodec_find_decoder(par->codec_id);
    const char* name = dec ? dec->name : par->codec_id == AV_CODEC_ID_MPEG2TS ? "mpeg2ts" : "";
    // A name of up to 32 characters is kept with its terminator; a longer one fills the field.
    memset(entry.codec_name, 0, sizeof entry.codec_name);
    memcpy(entry.codec_name, name, std::min(strlen(name), sizeof entry.codec_name));
    entry.codec_id = par->codec_id;
    entry.kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? 0
                 : par->codec_type == AVMEDIA_TYPE_AUDIO ? 1
                                                         : par->codec_type;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        info.num_audio++;
        info.num_entries++;
        info.programs[program].audio_count++;
        CreateNewGUID(entry.sub_guid);
        if (par->sample_rate) entry.sample_rate = par->sample_rate;
        entry.channels = par->ch_layout.nb_channels;
        // Only a native channel order carries a channel mask; its low 32 bits are kept, so stereo
        // gives 3. Other orders leave the field as it was.
        if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            entry.channel_layout = static_cast<int32_t>(par->ch_layout.u.mask & 0xFFFFFFFF);
        const char* fmt = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format));
        if (fmt) {
            copy_text(entry.sample_or_pixel_format, sizeof entry.sample_or_pixel_format, fmt);
            entry.format_id = par->format;
        }
        // Nonzero for codecs with a fixed sample size, such as PCM, where the rate is calculated:
        // 16 bits at 48000 Hz in 2 channels give 1536000 bits per second. Compressed audio yields
        // 0 and takes the rate from the stream parameters.
        entry.bits_per_sample = av_get_bits_per_sample(par->codec_id);
        entry.bit_rate = entry.bits_per_sample
                             ? entry.bits_per_sample * entry.sample_rate * entry.channels
                             : static_cast<int32_t>(par->bit_rate);
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Cover art is no video stream; returning before the counters are raised makes the caller
        // clear the entry.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return;
        info.num_video++;
        info.num_entries++;
        info.programs[program].video_count++;
        CreateNewGUID(entry.sub_guid);
        if (d->sdi_input)
            copy_text(entry.codec_name, sizeof entry.codec_name,
                      sdi_mode_text(d->m_DektecDeviceIn.m_sdi_mode).codec);
        else if (par->codec_id == AV_CODEC_ID_H264)
            copy_text(entry.codec_name, sizeof entry.codec_name, "H.264 / AVC");
        const char* fmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        if (fmt) {
            copy_text(entry.sample_or_pixel_format, sizeof entry.sample_or_pixel_format, fmt);
            entry.format_id = par->format;
        }
        if (par->width) {
            entry.width = par->width;
            entry.height = par->height;
            // The codec parameters take precedence over the container's pixel aspect ratio.
            AVRational sar =
                par->sample_aspect_ratio.num ? par->sample_aspect_ratio : st->sample_aspect_ratio;
            entry.sample_aspect[0] = sar.num;
            entry.sample_aspect[1] = sar.den;
            int num = 0, den = 0;
            // Picture size times pixel aspect, reduced: 720x576 with 64:45 is 46080:25920, which
            // becomes 16:9. The 64-bit products avoid an int overflow before the reduction. An
            // unknown ratio of 0:1 also gives 0:1 here.
            av_reduce(&num, &den, static_cast<int64_t>(par->width) * sar.num,
                      static_cast<int64_t>(par->height) * sar.den, 1024 * 1024);
            entry.display_aspect[0] = num;
            entry.display_aspect[1] = den;
        }
        // Without a rate of its own the video entry shows the rate of the whole container.
        entry.bit_rate = static_cast<int32_t>(par->bit_rate ? par->bit_rate : is->ic->bit_rate);
    }
}

// Adds one stream as the next entry and lists it in the given program. Returns -1 when the table
// is full, and 0 both for a kept and for a dropped stream.
int vontrix_get_stream_info(WorkerDecoder* d, AVFormatContext* ic, InputState* is, int index,
                            int program) {
    StreamInformation& info = d->stream_info;
    if (info.num_entries >= kMaxStreamEntries) return -1;
    AVStream* st = ic->streams[index];
    take_timecode_tag(d, st->metadata);
    // The slot is fixed before fill_codec_info raises num_entries; comparing the two afterwards
    // shows whether the stream was kept.
    int e = info.num_entries;
    info.input_index[e] = index;
    fill_codec_info(d, st, is, e, program);
    ProgramRecord& prog = info.programs[program];
    // The old total is the place of the new entry in the program's list; the total itself follows
    // from the two counters that fill_codec_info may have raised.
    int before = prog.entry_total;
    prog.entry_total = prog.video_count + prog.audio_count;
    VontrixStreamEntry& entry = info.entries[e];
    memcpy(entry.service_name, prog.service_name, sizeof entry.service_name);
    memcpy(entry.provider_name, prog.provider_name, sizeof entry.provider_name);
    if (info.num_entries > e && before < kMaxStreamEntries) prog.entries[before] = e;
    if (info.num_entries == e) {
        // Neither video nor audio: the entry is not kept.
        memset(&entry, 0, sizeof entry);
        return 0;
    }
    entry.pid = st->id;
    entry.program = program;
    entry.stream_index = e;
    // Whole seconds, rounded down: 950000 ticks of 1/90000 are 10 s.
    if (st->duration > 0 && st->time_base.den)
        entry.duration_s =
            static_cast<int32_t>(st->duration * st->time_base.num / st->time_base.den);
    if (st->start_time != AV_NOPTS_VALUE && st->start_time > 0 && st->time_base.den)
        entry.start_time_ms = av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000});
    // A missing rate leaves both numbers untouched, and the timecode conversion in GetStreamInfo
    // skips such entries.
    if (entry.kind == 0 && st->r_frame_rate.num && st->r_frame_rate.den) {
        entry.frame_rate[0] = st->r_frame_rate.num;
        entry.frame_rate[1] = st->r_frame_rate.den;
    }
    av_log(nullptr, AV_LOG_INFO, "\n");
    return 0;
}

int GetStreamInfo(WorkerDecoder* d, InputState* is) {
    AVFormatContext* ic = is->ic;
    StreamInformation& info = d->stream_info;
    // Starts from an empty record, so counters and entries of an earlier call do not add up with
    // the new ones.
    info = StreamInformation{};
    g_timecode_parsed = false;
    WorkerLog("GetStreamInfo () : %s", LoggableInputName(d->input_name).c_str());
    if (d->sdi_input) {
        info.format_name = info.format_long_name =
            sdi_mode_text(d->m_DektecDeviceIn.m_sdi_mode).format;
    } else {
        info.format_name = ic->iformat->name ? ic->iformat->name : "";
        info.format_long_name = ic->iformat->long_name ? ic->iformat->long_name : "";
    }
    WorkerLog("GetStreamInfo () ic->iformat->name : %s", info.format_name.c_str());
    WorkerLog("GetStreamInfo () ic->iformat->long_name : %s", info.format_long_name.c_str());
    WorkerLog("GetStreamInfo () ic->nb_streams : %d", ic->nb_streams);

    // Marks the streams handled through a program, for the second pass. The program loop does not
    // consult it, so a stream listed by two programs gets an entry in each.
    std::vector<char> described(ic->nb_streams, 0);
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) {
        // Microseconds split into hours, minutes, seconds and hundredths: 3723450000 gives 1, 2, 3
        // and 45.
        int64_t D = ic->duration;
        int64_t s = D / 1000000;
        info.duration[0] = static_cast<int>(s / 3600);
        info.duration[1] = static_cast<int>(s / 60 - info.duration[0] * 60);
        info.duration[2] = static_cast<int>(s % 60);
        info.duration[3] = static_cast<int>((D % 1000000) / 10000);
    }
    if (ic->start_time != AV_NOPTS_VALUE) {
        int64_t S = ic->start_time;
        int64_t s = S / 1000000;
        // The last field is in milliseconds here, rounded to the nearest, not in hundredths as for
        // the duration: a remainder of 234600 microseconds gives 235.
        info.start_time[3] = static_cast<int>(((S % 1000000) + 500) / 1000);
        info.start_time[0] = static_cast<int>(s / 3600);
        info.start_time[1] = static_cast<int>(s / 60 - info.start_time[0] * 60);
        info.start_time[2] = static_cast<int>(s % 60);
    }
    info.bit_rate_kbps = ic->bit_rate / 1000;
    // -1 stands for an unknown size, both without an I/O context and when avio_size returns an
    // error.
    info.file_size = ic->pb ? avio_size(ic->pb) : -1;
    if (info.file_size < 0) info.file_size = -1;
    // Programs beyond the table are not read; streams that belong only to them are picked up by
    // the second pass under program 0.
    info.num_programs = std::min<int>(ic->nb_programs, kMaxPrograms);

    WorkerLog("GetStreamInfo ()  => av_dict_get(ic->metadata)");
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(ic->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        WorkerLog("GetStreamInfo () av_dict_get(ic->metadata): %s", tag->key);
    // Comes after the container's start time so that a timecode replaces it, and before the
    // streams so that a stream's own tag can replace this one.
    take_timecode_tag(d, ic->metadata);

    WorkerLog("GetStreamInfo () ic->nb_programs: %d", ic->nb_programs);
    for (int p = 0; p < info.num_programs; p++) {
        const AVProgram* prog = ic->programs[p];
        ProgramRecord& rec = info.programs[p];
        rec.program_id = prog->id;
        const AVDictionaryEntry* name = av_dict_get(prog->metadata, "service_name", nullptr, 0);
        const AVDictionaryEntry* provider =
            av_dict_get(prog->metadata, "service_provider", nullptr, 0);
        copy_text(rec.service_name, sizeof rec.service_name, name ? name->value : "");
        copy_text(rec.provider_name, sizeof rec.provider_name, provider ? provider->value : "");
        for (unsigned i = 0; i < prog->nb_stream_indexes; i++) {
            unsigned idx = prog->stream_index[i];
            // A program may name a stream index the demuxer does not have; it would read past the
            // streams array.
            if (idx >= ic->nb_streams) continue;
            vontrix_get_stream_info(d, ic, is, static_cast<int>(idx), p);
            described[idx] = 1;
        }
    }
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        if (described[i]) continue;
        WorkerLog("GetStreamInfo () -> vontrix_get_stream_info");
        vontrix_get_stream_info(d, ic, is, static_cast<int>(i), 0);
        WorkerLog("GetStreamInfo ()  vontrix_get_stream_info =>");
    }

    // Added after the demuxer's streams, so that the pairs come behind the video entry.
    if (d->sdi_input) add_sdi_audio_entries(info);

    // Turns the frame field into milliseconds with the rate of the last video entry that has one:
    // 12 frames at 25/1 give 12 * 1000 * 1 / 25 = 480. The 64-bit product keeps large frame
    // numbers and rates from overflowing.
    if (g_timecode_parsed) {
        for (int e = info.num_entries - 1; e >= 0; e--) {
            const VontrixStreamEntry& v = info.entries[e];
            if (v.kind == 0 && v.frame_rate[0] && v.frame_rate[1]) {
                info.start_time[3] = static_cast<int>(static_cast<int64_t>(g_timecode_frames) *
                                                      1000 * v.frame_rate[1] / v.frame_rate[0]);
                break;
            }
        }
    }

    // Keep the project's sub-stream keys when this is the input the project was made for.
    auto worker = std::make_unique<VontrixProjectInfo>();
    auto project = std::make_unique<VontrixProjectInfo>();
    memset(worker.get(), 0, sizeof *worker);
    const char16_t* input16 = d->vontrix_input_details->input;
    memcpy(worker->input, input16, sizeof worker->input);
    // An image sequence with processes_per_file is compared with an unknown size instead of the
    // measured one.
    worker->file_size =
        (is->image_sequence_input && d->vontrix.processes_per_file) ? -1 : info.file_size;
    worker->num_of_audio_streams = info.num_audio;
    worker->num_of_video_streams = info.num_video;
    memcpy(worker->streams, info.entries, sizeof worker->streams);
    // The entries described above carry newly created GUIDs, so a matching project's entries are
    // copied over them as a whole. input_index is not part of that copy and still refers to the
    // input as opened now.
    if (Vontrix_GetStatus(d->key, project.get()) == 0 &&
        Vontrix_CompareFormats(worker.get(), project.get(), is->realtime ? 1 : 0))
        memcpy(info.entries, project->streams, sizeof info.entries);
    return 1;
}

// Finds the demuxer stream of an entry by stream id and media type, or returns -1 without an
// input, for an entry out of range or when nothing matches.
int InputStreamOfEntry(const StreamInformation& info, const AVFormatContext* ic, int e,
                       AVMediaType type) {
    if (!ic || e < 0 || e >= info.num_entries) return -1;
    const int32_t pid = info.entries[e].pid;
    auto matches = [&](int i) {
        // The range test comes first because input_index may be -1, as for the SDI channel pairs.
        return i >= 0 && i < static_cast<int>(ic->nb_streams) && ic->streams[i]->id == pid &&
               ic->streams[i]->codecpar->codec_type == type;
    };
    // The remembered index is verified before use, since entries taken over from the project may
    // carry ids in another order than this input's streams. If it does not fit, the search by id
    // below decides.
    if (matches(info.input_index[e])) return info.input_index[e];
    int index = -1;  // the last input stream with that id
    for (int i = 0; i < static_cast<int>(ic->nb_streams); ++i)
        if (matches(i)) index = i;
    return index;
}
