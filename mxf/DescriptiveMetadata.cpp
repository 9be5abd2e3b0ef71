/*
 * Prints the descriptive metadata reached from the first material package as XML and can save its
 * text payloads as files. The package's tracks are first flattened into segments with positions,
 * fillers and framework pointers; the AS-11 and text object writers then pick from that list by
 * framework kind. Framework items are printed from tables that pair a label byte with an element
 * name and a decoder. The lists hold pointers into the HeaderMetadata's sets, which must stay
 * unchanged while this code runs.
 */
#include "DescriptiveMetadata.h"

#include "Labels.h"
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace mxf {

namespace {

// Selects how writeField decodes and prints an item; a new value needs a case there.
enum class Type { Text, UInt, Bool, Language, Ratio, Version, Position, Length, Date, Enum };

// One table row: writeFramework finds the item by n and prints it under name. Rows print in table
// order, whatever order the set stores them in.
struct Field {
    int n;  // last varying byte of the item's label
    const char* name;
    Type type;
    // The stored byte is the index, so an entry inserted in the middle would shift the meaning of
    // those after it.
    std::vector<const char*> names = {};  // of an enumeration, by value
};

const std::vector<const char*> kCaptionsTypes = {"Hard_Of_Hearing", "Translation"};

// Position is the stored value: 0 prints EBU_R_48_1a, 26 prints EBU_R_123_2a, and 52 is the last
// one named.
std::vector<const char*> audioTrackLayouts() {
    std::vector<const char*> n = {
        "EBU_R_48_1a",   "EBU_R_48_1b",   "EBU_R_48_1c",   "EBU_R_48_2a",   "EBU_R_48_2b",
        "EBU_R_48_2c",   "EBU_R_48_3a",   "EBU_R_48_3b",   "EBU_R_48_4a",   "EBU_R_48_4b",
        "EBU_R_48_4c",   "EBU_R_48_5a",   "EBU_R_48_5b",   "EBU_R_48_6a",   "EBU_R_48_6b",
        "EBU_R_48_7a",   "EBU_R_48_7b",   "EBU_R_48_8a",   "EBU_R_48_8b",   "EBU_R_48_8c",
        "EBU_R_48_9a",   "EBU_R_48_9b",   "EBU_R_48_10a",  "EBU_R_48_11a",  "EBU_R_48_11b",
        "EBU_R_48_11c",  "EBU_R_123_2a",  "EBU_R_123_4a",  "EBU_R_123_4b",  "EBU_R_123_4c",
        "EBU_R_123_8a",  "EBU_R_123_8b",  "EBU_R_123_8c",  "EBU_R_123_8d",  "EBU_R_123_8e",
        "EBU_R_123_8f",  "EBU_R_123_8g",  "EBU_R_123_8h",  "EBU_R_123_8i",  "EBU_R_123_12a",
        "EBU_R_123_12b", "EBU_R_123_12c", "EBU_R_123_12d", "EBU_R_123_12e", "EBU_R_123_12f",
        "EBU_R_123_12g", "EBU_R_123_12h", "EBU_R_123_16a", "EBU_R_123_16b", "EBU_R_123_16c",
        "EBU_R_123_16d", "EBU_R_123_16e", "EBU_R_123_16f"};
    return n;
}

// AS-11 core framework, in the order of its items
const std::vector<Field>& coreFields() {
    // Built once, on the first call. Row order decides the output order and n the look-up, which
    // is why 0x0a can stand between 4 and 5.
    static const std::vector<Field> f = {
        {1, "series_title", Type::Text},
        {2, "programme_title", Type::Text},
        {3, "episode_title_number", Type::Text},
        {4, "shim_name", Type::Text},
        {0x0a, "shim_version", Type::Version},
        {5, "audio_track_layout", Type::Enum, audioTrackLayouts()},
        {6, "primary_audio_language", Type::Language},
        {7, "closed_captions_present", Type::Bool},
        {8, "closed_captions_type", Type::Enum, kCaptionsTypes},
        {9, "caption_language", Type::Language},
    };
    return f;
}

// Same scheme as coreFields, but n is turned into a label by labels::ukDppItem, so equal numbers
// in the two tables are different items.
const std::vector<Field>& ukDppFields() {
    static const std::vector<Field> f = {
        {0x01, "production_number", Type::Text},
        {0x02, "synopsis", Type::Text},
        {0x03, "originator", Type::Text},
        {0x04, "copyright_year", Type::UInt},
        {0x05, "other_identifier", Type::Text},
        {0x06, "other_identifier_type", Type::Text},
        {0x07, "genre", Type::Text},
        {0x08, "distributor", Type::Text},
        {0x09, "picture_ratio", Type::Ratio},
        {0x0a, "three_d", Type::Bool},
        {0x0b,
         "three_d_type",
         Type::Enum,
         {"Side_By_Side", "Dual", "Left_Eye_Only", "Right_Eye_Only"}},
        {0x0c, "product_placement", Type::Bool},
        {0x0d, "pse_pass", Type::Enum, {"Yes", "No", "Not_Tested"}},
        {0x0e, "pse_manufacturer", Type::Text},
        {0x0f, "pse_version", Type::Text},
        {0x10, "video_comments", Type::Text},
        {0x11, "secondary_audio_language", Type::Language},
        {0x12, "tertiary_audio_language", Type::Language},
        {0x13, "audio_loudness_standard", Type::Enum, {"None", "EBU_R_128"}},
        {0x14, "audio_comments", Type::Text},
        {0x15, "line_up_start", Type::Position},
        {0x16, "ident_clock_start", Type::Position},
        {0x17, "total_number_of_parts", Type::UInt},
        {0x18, "total_programme_duration", Type::Length},
        {0x19, "audio_description_present", Type::Bool},
        {0x1a, "audio_description_type", Type::Enum, {"Control_Data_Narration", "AD_Mix"}},
        {0x1b, "open_captions_present", Type::Bool},
        {0x1c, "open_captions_type", Type::Enum, kCaptionsTypes},
        {0x1d, "open_captions_language", Type::Language},
        {0x1e, "signing_present", Type::Enum, {"Yes", "No", "Signer_Only"}},
        {0x1f, "sign_language", Type::Enum, {"BSL_British_Sign_Language", "BSL_Makaton"}},
        {0x20, "completion_date", Type::Date},
        {0x21, "textless_elements_exist", Type::Bool},
        {0x22, "programme_has_text", Type::Bool},
        {0x23, "programme_text_language", Type::Language},
        {0x24, "contact_email", Type::Text},
        {0x25, "contact_telephone_number", Type::Text},
    };
    return f;
}

// Damaged files can hold any duration: sums stop at the largest value instead of wrapping.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end was passed: INT64_MAX - 10 plus 25 gives INT64_MAX.
    if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
    return r;
}

std::string utf16Text(const Bytes& b) { return utf16ToUtf8(b.data(), b.size(), true); }

// Language codes are UTF-16 text; an odd length can only be 8-bit characters.
std::string language(const Bytes& b) {
    // Three bytes "eng" take the 8-bit path below; six bytes 00 65 00 6e 00 67 are decoded as
    // UTF-16 to the same text.
    if (b.size() % 2 == 0) return utf16Text(b);
    std::string s(b.begin(), b.end());
    // Cuts at a terminating zero; without one, find gives npos and the whole string is kept.
    return s.substr(0, s.find('\0'));
}

// A value whose size does not fit its type prints no element. Text and Language have no fixed size
// and print whatever their length, even empty.
void writeField(XmlWriter& xml, const Field& f, const Bytes& b, const DmContext& ctx) {
    switch (f.type) {
        case Type::Text:
            xml.text(f.name, utf16Text(b));
            break;
        case Type::UInt:
            // Accepts a big-endian integer of 1 to 8 bytes: 07 e8 prints 2024.
            if (auto v = uintValue(&b)) xml.text(f.name, std::to_string(*v));
            break;
        case Type::Bool:
            if (b.size() == 1) xml.text(f.name, b[0] ? "true" : "false");
            break;
        case Type::Language:
            xml.text(f.name, language(b));
            break;
        case Type::Ratio:
            if (auto r = rationalValue(&b)) xml.text(f.name, r->text());
            break;
        case Type::Version:
            // Bytes 1 and 2 print "1.2"; to_string sees them as integers, not characters.
            if (b.size() == 2) xml.text(f.name, std::to_string(b[0]) + "." + std::to_string(b[1]));
            break;
        case Type::Position:
            // A position names a point on the clip's timecode, so it follows the clip's drop-frame
            // setting. It is converted as stored, without adding ctx.startFrames.
            if (auto v = int64Value(&b))
                xml.text(f.name, timecodeText(*v, ctx.roundedRate, ctx.dropFrame));
            break;
        case Type::Length:
            // A length counts frames from zero, so drop-frame numbering is off: 1500 at 25 frames
            // per second is one minute. The count attribute keeps the exact number.
            if (auto count = int64Value(&b))
                xml.text(f.name, timecodeText(*count, ctx.roundedRate, false),
                         {{"count", std::to_string(*count)}});
            break;
        case Type::Date:
            // The first two bytes are the year, big-endian, then month and day: 07 e8 03 05 prints
            // 2024-03-05. The other four bytes are not printed.
            if (b.size() == 8) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", (b[0] << 8) | b[1], b[2], b[3]);
                xml.text(f.name, buf);
            }
            break;
        case Type::Enum:
            // The index is checked before the table is read; a value past its end is still passed
            // on, with the name "Unknown".
            if (b.size() == 1)
                xml.enumeration(f.name, b[0], b[0] < f.names.size() ? f.names[b[0]] : "Unknown");
            break;
    }
}

// Looks items up by full label rather than by local tag, since each file's primer assigns the tags
// of these items. itemUl builds the label from the row's n. Absent items are skipped, and the
// element is written even when none is found.
template <typename ItemUl>
void writeFramework(XmlWriter& xml, const char* name, const LocalSet& set,
                    const std::vector<Field>& fields, ItemUl itemUl, const DmContext& ctx) {
    xml.open(name);
    for (const Field& f : fields)
        if (const Bytes* b = set.item(itemUl(f.n))) writeField(xml, f, *b, ctx);
    xml.close();
}

// The descriptive metadata segments of a package's tracks, with their place on the track.
struct DmSegment {
    const LocalSet* segment;
    // Null when the segment refers to no framework or the reference does not resolve; frameworkOf
    // checks for this.
    const LocalSet* framework;
    std::int64_t position;  // edit units from the track's origin
};

struct DmTrack {
    // Kept for its own duration, which writeSegmentation prints as the total.
    const LocalSet* sequence = nullptr;
    std::vector<DmSegment> segments;
    // edit units of each filler, by the index of the segment it follows
    std::vector<std::pair<size_t, std::int64_t>> fillers;
};

// Follows package, track, sequence and components, keeping tracks whose sequence has a descriptive
// data definition. Tracks without a resolvable sequence or a data definition are skipped. For a
// 250-unit segment, a 25-unit filler and a 500-unit segment, the segments get positions 0 and 275
// and the filler is stored as {1, 25}.
std::vector<DmTrack> dmTracks(const HeaderMetadata& hm, const LocalSet& package) {
    std::vector<DmTrack> out;
    for (const LocalSet* track : hm.refs(package, 0x4403)) {
        const LocalSet* seq = hm.ref(*track, 0x4803);
        if (!seq) continue;
        auto dd = seq->ul(0x0201);
        if (!dd || !isDescriptiveMetadata(*dd)) continue;
        DmTrack t;
        t.sequence = seq;
        std::vector<const LocalSet*> comps = hm.refs(*seq, 0x1001);
        // A track may refer straight to a segment with no sequence around it; treating that
        // segment as its own single component lets the loop below handle both forms.
        if (comps.empty() && seq->isA(labels::DMSegment)) comps.push_back(seq);
        std::int64_t position = 0;
        for (const LocalSet* c : comps) {
            // A missing or negative duration counts as zero, so positions never run backwards.
            const std::int64_t duration = std::max<std::int64_t>(0, c->int64(0x0202).value_or(0));
            if (c->isA(labels::DMSegment)) {
                t.segments.push_back({c, hm.ref(*c, 0x6101), position});
            } else if (c->isA(labels::Filler)) {
                // The number of segments seen so far is the key: 0 means before the first segment,
                // 1 between the first and the second.
                t.fillers.push_back({t.segments.size(), duration});
            }
            // Advances for components of other kinds too, or later segments would be placed too
            // early.
            position = add(position, duration);
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The segment's framework when it is of that kind, else null.
const LocalSet* frameworkOf(const DmSegment& s, const UL& kind) {
    return s.framework && s.framework->isA(kind) ? s.framework : nullptr;
}

// The frameworks of that kind over every track, in track and segment order.
std::vector<const LocalSet*> frameworks(const std::vector<DmTrack>& tracks, const UL& kind) {
    std::vector<const LocalSet*> out;
    for (auto& t : tracks)
        for (auto& s : t.segments)
            if (const LocalSet* f = frameworkOf(s, kind)) out.push_back(f);
    return out;
}

// Prints one track's parts, its total duration and the fill check. Called by writeAs11 for tracks
// with at least one segmentation framework.
void writeSegmentation(XmlWriter& xml, const DmTrack& track, const DmContext& ctx) {
    // Points into track.segments, which is not changed here.
    std::vector<const DmSegment*> parts;
    for (auto& s : track.segments)
        if (frameworkOf(s, labels::As11SegmentationFramework)) parts.push_back(&s);
    xml.open("segmentation", {{"size", std::to_string(parts.size())}});
    for (const DmSegment* s : parts) {
        xml.open("segment");
        for (auto [n, name] : {std::pair{1, "part_number"}, std::pair{2, "part_total"}})
            if (auto v = uintValue(s->framework->item(labels::as11SegmentationItem(n))))
                xml.text(name, std::to_string(*v));
        // Start of the part on the clip's timecode. With startFrames 900000 (10:00:00:00 at 25)
        // and position 275 the sum is 900275, that is 10:00:11:00.
        xml.text("som",
                 timecodeText(add(ctx.startFrames, s->position), ctx.roundedRate, ctx.dropFrame));
        // Reads the stored duration again, so a missing one prints no element, although dmTracks
        // counted it as zero.
        if (auto d = s->segment->int64(0x0202))
            xml.text("duration", timecodeText(*d, ctx.roundedRate, false),
                     {{"count", std::to_string(*d)}});
        xml.close();
    }
    xml.close();
    // Taken from the sequence itself, not summed from the parts.
    if (auto total = track.sequence->int64(0x0202))
        xml.text("segmentation_total_duration", timecodeText(*total, ctx.roundedRate, false),
                 {{"count", std::to_string(*total)}});
    // true when two parts meet without a filler of at least one second between them
    bool missingFill = false;
    // Starts at 1 to compare neighbours: fillers before the first segment or after the last do not
    // count, and a single segment leaves the flag false.
    for (size_t i = 1; i < track.segments.size(); ++i) {
        // Several fillers may follow the same segment, so they are added up. At 25 frames per
        // second a gap of 24 sets the flag and 25 does not.
        std::int64_t gap = 0;
        for (auto& [after, d] : track.fillers)
            if (after == i) gap = add(gap, d);
        missingFill = missingFill || gap < static_cast<std::int64_t>(ctx.roundedRate);
    }
    xml.text("segmentation_fill", missingFill ? "true" : "false");
}

// Output order is core, segmentation per track, UK DPP, then document labels. Each group is
// independent: one can appear without the others.
void writeAs11(XmlWriter& xml, const HeaderMetadata& hm, const std::vector<DmTrack>& tracks,
               const DmContext& ctx) {
    // The labels come from the first Preface set, not from a track, so they can be printed even
    // when tracks is empty.
    auto preface = hm.ofKind(labels::Preface);
    const std::vector<UL> documentLabels =
        preface.empty() ? std::vector<UL>()
                        : ulsValue(preface.front()->item(labels::ConformsToDocuments));
    // Collected before anything is opened, because the test below needs to know whether there is
    // content at all.
    const auto core = frameworks(tracks, labels::As11CoreFramework);
    const auto ukDpp = frameworks(tracks, labels::UkDppFramework);
    if (documentLabels.empty() && core.empty() && ukDpp.empty() &&
        frameworks(tracks, labels::As11SegmentationFramework).empty())
        return;  // an empty element would read as metadata found

    xml.open("as11");
    for (const LocalSet* f : core)
        writeFramework(xml, "core", *f, coreFields(), labels::as11CoreItem, ctx);
    for (auto& t : tracks)
        if (std::any_of(t.segments.begin(), t.segments.end(), [](const DmSegment& s) {
                return frameworkOf(s, labels::As11SegmentationFramework);
            }))
            writeSegmentation(xml, t, ctx);
    for (const LocalSet* f : ukDpp)
        writeFramework(xml, "uk_dpp", *f, ukDppFields(), labels::ukDppItem, ctx);
    if (!documentLabels.empty()) {
        xml.open("spec_identifiers", {{"size", std::to_string(documentLabels.size())}});
        for (auto& u : documentLabels) xml.text("spec_identifier", u.urn());
        xml.close();
    }
    xml.close();
}

// Takes its own copy to lower-case, so "Application/TTML+XML" matches as well as "text/xml".
bool containsXml(std::string mime) {
    std::transform(mime.begin(), mime.end(), mime.begin(), ::tolower);
    return mime.find("xml") != std::string::npos;
}

// Describes each text object and, when a prefix is set, saves its inline data. A file that cannot
// be written makes the result false but does not stop the remaining objects.
bool writeTextObjects(XmlWriter& xml, const HeaderMetadata& hm, const std::vector<DmTrack>& tracks,
                      const DmContext& ctx) {
    std::vector<const LocalSet*> objects;
    for (const LocalSet* f : frameworks(tracks, labels::TextBasedFramework))
        if (auto* o = hm.ref(*f, labels::TextBasedObject)) objects.push_back(o);
    if (objects.empty()) return true;
    bool ok = true;
    // Numbers objects with inline data only, so it can end below the size attribute, which counts
    // stream objects too.
    int index = 0;
    xml.open("text_objects", {{"size", std::to_string(objects.size())}});
    for (const LocalSet* o : objects) {
        xml.open("text_object");
        // UL::from reads 16 bytes unconditionally, so the size is checked first.
        if (const Bytes* b = o->item(labels::TextPayloadScheme); b && b->size() == 16)
            xml.text("scheme_id", UL::from(b->data()).urn());
        // Stays empty when the item is missing, which gives the file the .txt extension.
        std::string mime;
        if (const Bytes* b = o->item(labels::TextMimeType)) {
            mime = utf16Text(*b);
            xml.text("mime_type", mime);
        }
        if (const Bytes* b = o->item(labels::TextLanguage)) xml.text("language", utf16Text(*b));
        if (const Bytes* b = o->item(labels::TextDescription))
            xml.text("description", utf16Text(*b));
        const bool utf16 = o->isA(labels::Utf16TextSet);
        // Null for other set kinds and when the data item is absent; such an object gets no
        // encoding, index or file.
        const Bytes* data = utf16                         ? o->item(labels::Utf16TextData)
                            : o->isA(labels::Utf8TextSet) ? o->item(labels::Utf8TextData)
                                                          : nullptr;
        if (o->isA(labels::GenericStreamTextSet)) {
            // the text sits in a generic stream partition, which this tool does not extract
            xml.text("encoding", "stream");
            if (const Bytes* b = o->item(labels::TextGenericStreamSid); b && b->size() == 4)
                xml.text("generic_stream_sid", std::to_string(Cursor(*b).u(4)));
        } else if (data) {
            xml.text("encoding", utf16 ? "UTF16" : "UTF8");
            xml.text("component_index", std::to_string(index));
            // Size as stored, without the byte order mark that may be added on saving: 100 bytes
            // can become a 102-byte file.
            xml.text("size", std::to_string(data->size()));
            if (!ctx.textOutPrefix.empty()) {
                // Prefix "out" with index 1 and an XML type gives "out_1.xml", matching
                // component_index.
                const std::string path = ctx.textOutPrefix + "_" + std::to_string(index) +
                                         (containsXml(mime) ? ".xml" : ".txt");
                // Binary mode keeps the payload's bytes and line ends as stored.
                std::ofstream out(path, std::ios::binary);
                // UTF-16 text is big-endian in the file: mark it so readers know
                if (utf16 && !(data->size() >= 2 && (((*data)[0] == 0xfe && (*data)[1] == 0xff) ||
                                                     ((*data)[0] == 0xff && (*data)[1] == 0xfe))))
                    out.write("\xfe\xff", 2);
                out.write(reinterpret_cast<const char*>(data->data()),
                          static_cast<std::streamsize>(data->size()));
                // One check covers open, write and flush: a failed open or write leaves the stream
                // in a failed state that shows here.
                if (!out.flush()) {
                    std::cerr << "mxfdump: cannot write " << path << "\n";
                    ok = false;
                }
            }
            // Advances whether or not a file was written, so numbering is the same with and
            // without a prefix.
            ++index;
        }
        xml.close();
    }
    xml.close();
    return ok;
}

}  // namespace

bool writeDescriptiveMetadata(const HeaderMetadata& hm, const DmContext& ctx, XmlWriter& xml) {
    const LocalSet* material = nullptr;
    // Without a material package the track list stays empty, and document labels are all that can
    // still be printed.
    if (auto mps = hm.ofKind(labels::MaterialPackage); !mps.empty()) material = mps.front();
    try {
        std::vector<DmTrack> tracks;
        if (material) tracks = dmTracks(hm, *material);
        if (ctx.as11) writeAs11(xml, hm, tracks, ctx);
        return writeTextObjects(xml, hm, tracks, ctx);
    } catch (const ShortValue&) {
        return false;
    }
}

}  // namespace mxf
