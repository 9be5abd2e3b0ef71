/*
 * Builds a project slot as a zeroed byte image with selected fields filled, then writes it in the
 * layout asked for. slotImage() is the one source of values; writeProjectFile() copies pieces of
 * that image, some first reduced to an older shape, to the offsets of the layout. Bytes that no
 * piece covers stay zero, so a loader that reads a wrong offset tends to find zeros or a
 * neighbouring field.
 */
#include "project_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace pt {

// Each byte becomes one character without decoding, so this suits ASCII text only; narrow() is the
// way back.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

FolderText::FolderText(const std::string& folder) {
    const std::u16string w = wide(folder);
    // At most 299 of the 300 characters are copied, which leaves the last one zero as terminator.
    std::memcpy(text, w.data(), std::min(w.size(), size_t{299}) * 2);
}

std::string narrow(const char16_t* text) {
    std::string out;
    // The loop has no length limit: the text must end with a zero character.
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

namespace {

// Clears the whole field, then cuts the text to fit. A text that fills the field has no
// terminator: in 40 bytes, 39 characters keep one and 40 do not.
void put(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

void putWide(char16_t* field, size_t chars, const std::string& text) {
    std::memset(field, 0, chars * 2);
    std::u16string w = wide(text);
    // Unlike put(), this reserves the last character, so the field ends with a zero even when the
    // text is cut. The sizes are doubled because a char16_t takes two bytes.
    std::memcpy(field, w.data(), std::min(chars - 1, w.size()) * 2);
}

// Project info of every layout before the current one: the input path held 512 characters.
std::vector<uint8_t> olderInfo(const VontrixProjectInfo& info) {
    const uint8_t* cur = reinterpret_cast<const uint8_t*>(&info);
    std::vector<uint8_t> old(10896, 0);
    // Copies the 212 bytes before the path, 512 * 2 = 1024 bytes of the path, then what follows
    // it. The current path takes 4096 bytes, so the rest starts at 212 + 4096 = 4308 and moves to
    // 212 + 1024 = 1236. Its 13968 - 4308 = 9660 bytes end at 10896, the older size. The input
    // must be shorter than 512 characters to keep its terminator.
    std::memcpy(old.data(), cur, 212);
    std::memcpy(old.data() + 212, cur + 212, 1024);
    std::memcpy(old.data() + 1236, cur + 4308, 13968 - 4308);
    return old;
}

// One piece of a file body: size bytes from data go to offset. It only points at the data, so the
// source must outlive the copy.
struct Place {
    size_t offset;
    const uint8_t* data;
    size_t size;
};

}  // namespace

std::vector<uint8_t> slotImage(const FixtureProject& p) {
    std::vector<uint8_t> bytes(sizeof(VontrixProjectSlot), 0);
    // A typed view of the same bytes, valid only while the vector keeps its storage; fields not
    // set below stay zero.
    auto* s = reinterpret_cast<VontrixProjectSlot*>(bytes.data());
    put(s->guid, 40, p.key);
    VontrixProjectInfo& pi = s->info;
    put(pi.guid, 40, p.key);
    put(pi.format_guid, 40, p.key);
    pi.file_size = p.file_size;
    putWide(pi.input, VONTRIX_PATH_CHARS, p.input);
    put(pi.format_name, 32, p.format_name);
    pi.num_of_video_streams = 1;
    pi.num_of_audio_streams = 1;
    pi.decoded_video_stream = -1;
    pi.decoded_audio_stream = -1;
    VontrixStreamEntry& v = pi.streams[0];
    put(v.sub_guid, 40, p.video_guid);
    put(v.codec_name, 32, "h264");
    v.kind = 0;
    v.pid = 1;
    v.duration_s = p.duration_s;
    v.frame_rate[0] = p.rate_num;
    v.frame_rate[1] = p.rate_den;
    v.width = 320;
    v.height = 240;
    VontrixStreamEntry& a = pi.streams[1];
    put(a.sub_guid, 40, p.key + "-audio");
    put(a.codec_name, 32, "aac");
    a.kind = 1;
    a.pid = 2;
    a.duration_s = p.duration_s;

    // The slot holds the decoding options as raw bytes, so they are filled through a view of their
    // own type.
    auto& d = *reinterpret_cast<VontrixDecodingOptions*>(s->decoding_options);
    put(d.video_sub_guid, 40, p.video_guid);
    put(d.audio_sub_guids[0], 40, p.key + "-audio");
    d.video_pid = 1;
    d.audio_pid = 2;
    d.analysis_mode = p.analysis_mode;
    // The mode is a set of bits; both flags are derived from it so that they cannot disagree with
    // it.
    d.analyse_video = (p.analysis_mode & ANALYSE_VIDEO) ? 1 : 0;
    d.analyse_audio = (p.analysis_mode & ANALYSE_AUDIO) ? 1 : 0;
    d.qc_paramter_settings[0] = 77;  // marks the setting words that older layouts lack
    d.processes_per_file = p.chunks;
    // Three chunks give -1, no chunks give 0.
    d.chunk_index = p.chunks > 0 ? -1 : 0;
    d.decoding_duration_frames = 4242;

    putWide(s->input, VONTRIX_PATH_CHARS, p.input);
    putWide(s->output_folder, VONTRIX_FOLDER_CHARS, p.folder);
    putWide(s->video_file, VONTRIX_FOLDER_CHARS, p.video_guid + "_video.bin");
    putWide(s->audio_file, VONTRIX_FOLDER_CHARS, p.key + "-audio_audio.bin");
    // The same mode is stored in the slot, its analysis settings and the decoding options, and the
    // three have to agree.
    s->analysis_mode = p.analysis_mode;
    s->analysis_settings.analysis_mode = p.analysis_mode;
    s->is_analysis_project = p.is_analysis_project;
    s->use_count = 1;
    // Without a stale id both process fields stay zero.
    if (p.stale_pid) {
        s->process_id = static_cast<uint32_t>(p.stale_pid);
        s->process_handle = 12345;
    }
    return bytes;
}

void writeProjectFile(const std::string& path, const FixtureProject& p, Layout layout,
                      size_t bodyLength, int32_t headVersion) {
    std::vector<uint8_t> image = slotImage(p);
    const auto* s = reinterpret_cast<const VontrixProjectSlot*>(image.data());
    const uint8_t* slot = image.data();
    std::vector<uint8_t> oldInfo = olderInfo(s->info);
    const uint8_t* options = s->decoding_options;
    // decoding options without the 128 setting bytes at +35412
    std::vector<uint8_t> options35696(options, options + 35412);
    // The tail starts at 35412 + 128 = 35540 and has 35824 - 35540 = 284 bytes, which makes 35412
    // + 284 = 35696 in all.
    options35696.insert(options35696.end(), options + 35540, options + 35824);

    std::vector<uint8_t> body;
    int32_t version = 0;
    bool head = true;
    switch (layout) {
        case Layout::V4:
            version = 4;
            body = image;
            break;
        // The pieces lie back to back: 40 + 10896 = 10936, then + 35824 = 46760, then + 512 =
        // 47272. The last ends at 48808 and the rest of the body is zero.
        case Layout::V3: {
            version = 3;
            body.assign(790840, 0);
            for (const Place& pl : {Place{0, slot, 40}, Place{40, oldInfo.data(), 10896},
                                    Place{10936, options, 35824}, Place{46760, slot + 49832, 512},
                                    Place{47272, slot + 53928, 1536}})
                std::memcpy(body.data() + pl.offset, pl.data, pl.size);
            break;
        }
        // Here the project info comes after the options, and there are gaps: the third piece ends
        // at 552 + 1536 = 2088, while the options start at 2688.
        case Layout::V2: {
            version = 2;
            body.assign(781864, 0);
            for (const Place& pl :
                 {Place{0, slot, 40}, Place{40, slot + 49832, 512}, Place{552, slot + 53928, 1536},
                  Place{2688, options, 35824}, Place{124136, oldInfo.data(), 10896}})
                std::memcpy(body.data() + pl.offset, pl.data, pl.size);
            break;
        }
        case Layout::V1:
        case Layout::V0:
        case Layout::Headerless: {
            // These three share their pieces and differ in the place of the project info, the body
            // length and the head, which only V1 has. The piece at 552 is 512 bytes shorter than
            // in V2.
            version = layout == Layout::V1 ? 1 : 0;
            head = layout == Layout::V1;
            size_t info = layout == Layout::V1 ? 128424 : layout == Layout::V0 ? 123856 : 136352;
            body.assign(layout == Layout::Headerless ? 798016 : 790000, 0);
            for (const Place& pl :
                 {Place{0, slot, 40}, Place{40, slot + 49832, 512}, Place{552, slot + 53928, 1024},
                  Place{2688, options35696.data(), 35696}, Place{info, oldInfo.data(), 10896}})
                std::memcpy(body.data() + pl.offset, pl.data, pl.size);
            break;
        }
        // Close to V2, but the options start 24 bytes earlier and the project info 48 bytes
        // earlier, so reading it with V2's offsets gives shifted fields.
        case Layout::Short: {
            version = 7;
            body.assign(500000, 0);
            for (const Place& pl :
                 {Place{0, slot, 40}, Place{40, slot + 49832, 512}, Place{552, slot + 53928, 1024},
                  Place{2664, options, 35824}, Place{124088, oldInfo.data(), 10896}})
                std::memcpy(body.data() + pl.offset, pl.data, pl.size);
            break;
        }
    }
    // Applied after the layout is built, so a test can pair one layout's bytes with another
    // version or length. The version reaches the file only when the layout has a head.
    if (headVersion != 0) version = headVersion;
    // Cuts the body or extends it with zeros: a V4 body set to 300000 loses its end.
    if (bodyLength != 0) body.resize(bodyLength, 0);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (head) {
        uint64_t magic = 0xFFAAFFAAFFBBFFBBull;
        // Widened to 64 bits so that magic and version make a head of 8 + 8 = 16 bytes, both in
        // the machine's byte order.
        uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(version));
        out.write(reinterpret_cast<const char*>(&magic), 8);
        out.write(reinterpret_cast<const char*>(&v), 8);
    }
    out.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
    // A failed opening shows here too, as the stream stays failed and the writes before this do
    // nothing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace pt
