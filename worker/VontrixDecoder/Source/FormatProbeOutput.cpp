/*
 * Turns the stream information gathered in the decoder into a record for the library, a text file
 * and a binary file. OutputStreamInfo hands over the record first and then, if the run's mode asks
 * for files, calls the writers, which read the same stream_info. The text writer fills its lines
 * column by column through the two value functions, so the column tables and the case numbers
 * there form one layout and must change together.
 */
#include "FormatProbeOutput.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kFileColumns[] = {"GUID",     "Filename",     "Filepath",    "ContainerFormat",
                                    "Filesize", "NumOfVideoES", "NumOfAudioES"};
// Position in this table is the column number of FormatProbeStreamValue: entry 11, Framerate, is
// filled by case 11. A name added here also needs a case there and a higher bound in the two loops
// that run to 18.
const char* const kStreamColumns[] = {
    "SubStreamIndex",  "SubGUID",       "SubPID",     "StreamType", "ProgramID",
    "ProgramName",     "Codec",         "OutputPath", "Duration",   "Bitrate",
    "AspectRatio",     "Framerate",     "Width",      "Height",     "PixelFormat",
    "NumerOfChannels", "BitsPerSample", "SampleRate"};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A fixed-size field may be full to its last byte with no terminator, so the search for the end
// stops at the field size.
std::string text_of(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string key_text(const WorkerDecoder* d) { return text_of(d->key, 40); }

}  // namespace

std::string FormatProbeFileValue(WorkerDecoder* d, int column) {
    const StreamInformation& info = d->stream_info;
    switch (column) {
        case 0:
            return key_text(d);
        case 1:
            return quoted(LoggableInputName(d->input_name));
        // The path column keeps an empty value so that the later values stay under their names.
        case 2:
            return "";
        case 3:
            return quoted(info.format_name);
        case 4:
            return std::to_string(info.file_size);
        case 5:
            return std::to_string(info.num_video);
        case 6:
            return std::to_string(info.num_audio);
        default:
            return "";
    }
}

// program: index into the program list, or -1 without one.
std::string FormatProbeStreamValue(WorkerDecoder* d, const VontrixStreamEntry& e, int program,
                                   int column) {
    const StreamInformation& info = d->stream_info;
    switch (column) {
        case 0:
            return std::to_string(e.stream_index);
        case 1:
            return text_of(e.sub_guid, sizeof e.sub_guid);
        case 2:
            return std::to_string(e.pid);
        case 3:
            return std::to_string(e.kind);
        case 4:
            // A stream listed without a program gets a plain 0 here and in the name column; -1
            // must not reach the index into programs.
            return program < 0 ? "0" : std::to_string(info.programs[program].program_id);
        case 5:
            return program < 0 ? "0"
                               : quoted(text_of(info.programs[program].service_name,
                                                sizeof info.programs[program].service_name));
        case 6:
            return quoted(text_of(e.codec_name, sizeof e.codec_name));
        case 7:
            return quoted(d->output_folder);
        case 8:
            return std::to_string(e.duration_s);
        case 9:
            return std::to_string(e.bit_rate);
        case 10:
            return std::to_string(e.display_aspect[0]) + ":" + std::to_string(e.display_aspect[1]);
        case 11:
            // A zero denominator leaves the column empty; 30000 and 1001 give 30000/1001, not
            // divided out.
            return e.frame_rate[1] == 0
                       ? ""
                       : std::to_string(e.frame_rate[0]) + "/" + std::to_string(e.frame_rate[1]);
        case 12:
            return std::to_string(e.width);
        case 13:
            return std::to_string(e.height);
        case 14:
            return quoted(text_of(e.sample_or_pixel_format, sizeof e.sample_or_pixel_format));
        case 15:
            return std::to_string(e.channels);
        case 16:
            return std::to_string(e.bits_per_sample);
        case 17:
            return std::to_string(e.sample_rate);
        default:
            return "";
    }
}

static void WriteFormatProbeStreamLine(WorkerDecoder* d, FILE* f, const VontrixStreamEntry& e,
                                       int program) {
    std::string line;
    for (int c = 0; c < 18; c++) {
        if (c) line += ",";
        line += FormatProbeStreamValue(d, e, program, c);
    }
    fprintf(f, "%s\n", line.c_str());
}

// Writes the file column names, the file values, the stream column names and then one line per
// listed stream. Returns -1 when the file cannot be opened, else 1.
int WriteFormatProbeLog(WorkerDecoder* d) {
    d->format_log_path = d->output_folder + key_text(d) + "_format.log.tmp";
    FILE* f = fopen(d->format_log_path.c_str(), "w");
    if (!f) return -1;
    for (const char* c : kFileColumns) fprintf(f, "%s,", c);
    fprintf(f, "\n");
    std::string values;
    for (int c = 0; c < 7; c++) values += (c ? "," : "") + FormatProbeFileValue(d, c);
    fprintf(f, "%s\n", values.c_str());
    for (int c = 0; c < 18; c++) fprintf(f, "%s%s", c ? "," : "", kStreamColumns[c]);
    fprintf(f, "\n");

    const StreamInformation& info = d->stream_info;
    if (info.num_programs > 0) {
        // Streams are listed program by program, so one that belongs to two programs appears twice
        // and one that belongs to none is left out. prog.entries holds indices into info.entries,
        // not the entries themselves.
        for (int p = 0; p < info.num_programs; p++) {
            const ProgramRecord& prog = info.programs[p];
            for (int i = 0; i < prog.entry_total && i < kMaxStreamEntries; i++) {
                const VontrixStreamEntry& e = info.entries[prog.entries[i]];
                if (e.kind == 0 || e.kind == 1) WriteFormatProbeStreamLine(d, f, e, p);
            }
        }
    } else {
        // Without programs two passes set the order: kind 0 entries first, then kind 1, each in
        // list order.
        for (int kind = 0; kind <= 1; kind++)
            for (int i = 0; i < info.num_entries; i++)
                if (info.entries[i].kind == kind)
                    WriteFormatProbeStreamLine(d, f, info.entries[i], -1);
    }
    fclose(f);
    return 1;
}

int WriteFormatProbeBin(WorkerDecoder* d) {
    d->format_bin_path = d->output_folder + key_text(d) + "_format.bin.tmp";
    FILE* f = fopen(d->format_bin_path.c_str(), "wb");
    if (!f) return -1;
    const StreamInformation& info = d->stream_info;
    // Zeroed first so that a key shorter than 40 bytes is padded. The parts follow without gaps:
    // key at 0, input at 40, size at 40 + 4096 = 4136, counts at 4144 and 4148, end at 4152.
    unsigned char head[kFormatProbeHeadSize] = {};
    memcpy(head, d->key, strnlen(d->key, 40));
    memcpy(head + 40, d->vontrix_input_details->input, 4096);
    int64_t size = info.file_size;
    int32_t video = info.num_video, audio = info.num_audio;
    memcpy(head + 4136, &size, 8);
    memcpy(head + 4144, &video, 4);
    memcpy(head + 4148, &audio, 4);
    fwrite(head, 1, sizeof head, f);
    // Entries of every kind are written as they lie in memory, so a change to VontrixStreamEntry
    // changes the file format.
    fwrite(info.entries, sizeof(VontrixStreamEntry), info.num_entries, f);
    fclose(f);
    return 1;
}

int OutputStreamInfo(WorkerDecoder* d, InputState* is) {
    const StreamInformation& info = d->stream_info;
    auto record = std::make_unique<VontrixStreamInfo>();
    memset(record.get(), 0, sizeof *record);
    memcpy(record->guid, d->key, strnlen(d->key, 40));
    memcpy(record->input, d->vontrix_input_details->input, sizeof record->input);
    snprintf(record->format_name, sizeof record->format_name, "%s", info.format_name.c_str());
    snprintf(record->format_long_name, sizeof record->format_long_name, "%s",
             info.format_long_name.c_str());
    record->bit_rate_kbps = info.bit_rate_kbps;
    record->file_size = info.file_size;
    memcpy(record->duration, info.duration, sizeof record->duration);
    memcpy(record->start_time, info.start_time, sizeof record->start_time);
    record->num_of_video_streams = info.num_video;
    record->num_of_audio_streams = info.num_audio;
    record->num_of_streams = info.num_entries;
    record->num_of_programs = info.num_programs;
    record->status = 0;
    // Points at the decoder's own entries without copying them; the record itself is freed on
    // return.
    record->streams = info.entries;
    Vontrix_SetStreamInfo(d->key, record.get());
    if (d->vontrix.analysis_mode & STORE_FORMAT_FILES) {
        if (d->csv_output) WriteFormatProbeLog(d);
        WriteFormatProbeBin(d);
    }
    return 1;
}
