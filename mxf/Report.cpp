/*
 * Turns a parsed MxfFile into one XML report: file structure, then the clip with its tracks and
 * descriptive metadata, then an optional completeness check. The helpers follow references between
 * header metadata sets, from a material track through its sequence and first source clip to the
 * source package, source track and descriptor. writeReport gathers these chains in clipTracks
 * before writing the values that depend on them. Pointers to sets are borrowed from the
 * HeaderMetadata, which must outlive them. Where a link or property is absent, the matching
 * element is left out or given a default.
 */
#include "Report.h"

#include "DescriptiveMetadata.h"
#include "Labels.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace mxf {

namespace {

using Attrs = XmlWriter::Attributes;

// A partition found by MxfFile::read has a kind from 2 to 4, since isPartitionPack checks that
// byte. The status is not checked there, so the default in partitionState can occur.
const char* partitionKind(int k) {
    switch (k) {
        case 2:
            return "header";
        case 3:
            return "body";
        case 4:
            return "footer";
        default:
            return "unknown";
    }
}

const char* partitionState(int s) {
    switch (s) {
        case 1:
            return "OpenIncomplete";
        case 2:
            return "ClosedIncomplete";
        case 3:
            return "OpenComplete";
        case 4:
            return "ClosedComplete";
        default:
            return "Unknown";
    }
}

const char* frameLayoutName(std::uint64_t v) {
    switch (v) {
        case 0:
            return "Full_Frame";
        case 1:
            return "Separate_Fields";
        case 2:
            return "Single_Field";
        case 3:
            return "Mixed_Fields";
        case 4:
            return "Segmented_Frame";
        default:
            return "Unknown";
    }
}

// 0xff is a defined value that says the siting is unknown, so it is kept apart from unassigned
// values, which give "Reserved".
const char* colorSitingName(std::uint64_t v) {
    switch (v) {
        case 0:
            return "CoSiting";
        case 1:
            return "MidPoint";
        case 2:
            return "ThreeTap";
        case 3:
            return "Quincunx";
        case 4:
            return "Rec601";
        case 5:
            return "LineAlternating";
        case 6:
            return "VerticalMidPoint";
        case 0xff:
            return "Unknown";
        default:
            return "Reserved";
    }
}

const char* signalStandardName(std::uint64_t v) {
    switch (v) {
        case 0:
            return "None";
        case 1:
            return "ITU601";
        case 2:
            return "ITU1358";
        case 3:
            return "SMPTE347M";
        case 4:
            return "SMPTE274M";
        case 5:
            return "SMPTE296M";
        case 6:
            return "SMPTE349M";
        case 7:
            return "SMPTE428_1";
        default:
            return "Reserved";
    }
}

// Adds half the denominator before dividing, so that 30000/1001 becomes 30500 / 1001 = 30. The sum
// is made in 64 bits so that a large numerator cannot overflow. A zero or negative term gives 0,
// which timecodeText turns into a zero timecode.
std::uint32_t roundedRate(const Rational& r) {
    if (r.num <= 0 || r.den <= 0) return 0;
    return static_cast<std::uint32_t>((static_cast<std::int64_t>(r.num) + r.den / 2) / r.den);
}

std::string hex32(std::uint64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

// A 32-byte UMID as urn:smpte:umid: text.
std::string umidText(const Bytes* b) {
    // Other sizes and a missing item give an empty string. A dot goes before bytes 4, 8 and so on
    // up to 28, which makes eight groups of eight hex digits.
    if (!b || b->size() != 32) return "";
    static const char* hex = "0123456789abcdef";
    std::string s = "urn:smpte:umid:";
    for (size_t i = 0; i < 32; ++i) {
        if (i && i % 4 == 0) s += '.';
        s += hex[(*b)[i] >> 4];
        s += hex[(*b)[i] & 15];
    }
    return s;
}

// What is known of a track after following its sequence. A null sequence or a duration of -1 means
// that the link or property was absent; Kind::Other also stands for a data definition that kindOf
// does not name.
struct TrackInfo {
    const LocalSet* track = nullptr;
    const LocalSet* sequence = nullptr;
    Kind kind = Kind::Other;
    Rational editRate;
    std::int64_t duration = -1;
};

// Kind and duration come from the sequence, not the track, so a track with a broken sequence link
// keeps Kind::Other and -1. The referenced set may also be a lone component, read through the same
// two tags.
TrackInfo trackInfo(const HeaderMetadata& hm, const LocalSet& track) {
    TrackInfo t;
    t.track = &track;
    if (auto r = track.rational(0x4b01)) t.editRate = *r;
    t.sequence = hm.ref(track, 0x4803);
    if (t.sequence) {
        if (auto dd = t.sequence->ul(0x0201)) t.kind = kindOf(*dd);
        if (auto d = t.sequence->int64(0x0202)) t.duration = *d;
    }
    return t;
}

// Later components are not looked at, so a track made of several clips is described by its first
// one.
const LocalSet* firstComponent(const HeaderMetadata& hm, const TrackInfo& t) {
    if (!t.sequence) return nullptr;
    auto comps = hm.refs(*t.sequence, 0x1001);
    if (!comps.empty()) return comps.front();
    // a track may point straight at its source clip or timecode component
    return t.sequence->isA(labels::SourceClip) || t.sequence->isA(labels::TimecodeComponent)
               ? t.sequence
               : nullptr;
}

// Compares the raw identifier bytes and returns the first match. Null is an ordinary result: a
// clip may name a package that has no set in this header metadata.
const LocalSet* packageByUid(const HeaderMetadata& hm, const Bytes* uid) {
    if (!uid) return nullptr;
    for (auto& s : hm.sets)
        if ((s.isA(labels::SourcePackage) || s.isA(labels::MaterialPackage)) && s.item(0x4401) &&
            *s.item(0x4401) == *uid)
            return &s;
    return nullptr;
}

// The descriptor of one track of a file source package: the package's own descriptor, or the
// sub-descriptor of a multiple descriptor linked to the track.
const LocalSet* trackDescriptor(const HeaderMetadata& hm, const LocalSet& package,
                                std::uint32_t trackId) {
    const LocalSet* d = hm.ref(package, 0x4701);
    if (!d) return nullptr;
    if (!d->isA(labels::MultipleDescriptor)) return d;
    auto subs = hm.refs(*d, 0x3f01);
    for (auto* s : subs)
        if (s->uint(0x3006) == trackId) return s;
    // With no matching link, a lone sub-descriptor is accepted, but among several there is no
    // telling which belongs to the track, so none is returned.
    return subs.size() == 1 ? subs.front() : nullptr;
}

// Accepts null so that callers can pass a lookup result unchecked. Start and base are both
// required; a missing drop flag counts as non-drop.
void writeTimecode(XmlWriter& xml, const std::string& name, const LocalSet* tc) {
    if (!tc) return;
    auto start = tc->int64(0x1501);
    auto base = tc->uint(0x1502);
    if (!start || !base) return;
    bool drop = tc->uint(0x1503).value_or(0) != 0;
    xml.text(name, timecodeText(*start, static_cast<std::uint32_t>(*base), drop));
}

const LocalSet* timecodeOf(const HeaderMetadata& hm, const LocalSet& package) {
    for (auto* tr : hm.refs(package, 0x4403)) {
        TrackInfo t = trackInfo(hm, *tr);
        if (t.kind != Kind::Timecode) continue;
        if (auto* c = firstComponent(hm, t); c && c->isA(labels::TimecodeComponent)) return c;
    }
    return nullptr;
}

void writeMcaLabels(XmlWriter& xml, const HeaderMetadata& hm, const LocalSet& descriptor) {
    auto subs = hm.refs(descriptor, labels::SubDescriptors);
    // Collected before writing because the size attribute is needed when the element opens, and so
    // that a descriptor without labels writes nothing.
    std::vector<const LocalSet*> mca;
    for (auto* s : subs)
        if (s->isA(labels::AudioChannelLabel) || s->isA(labels::SoundfieldGroupLabel) ||
            s->isA(labels::GroupOfSoundfieldGroupsLabel))
            mca.push_back(s);
    if (mca.empty()) return;
    xml.open("mca_labels", {{"size", std::to_string(mca.size())}});
    for (auto* s : mca) {
        const char* kind = s->isA(labels::AudioChannelLabel)      ? "channel"
                           : s->isA(labels::SoundfieldGroupLabel) ? "soundfield_group"
                                                                  : "group_of_soundfield_groups";
        xml.open("mca_label", {{"kind", kind}});
        if (auto* b = s->item(labels::McaLabelDictionaryId); b && b->size() == 16)
            xml.text("label_id", UL::from(b->data()).urn());
        if (auto* b = s->item(labels::McaTagSymbol))
            xml.text("tag_symbol", utf16ToUtf8(b->data(), b->size(), true));
        if (auto* b = s->item(labels::McaTagName))
            xml.text("tag_name", utf16ToUtf8(b->data(), b->size(), true));
        if (auto* b = s->item(labels::McaChannelId); b && b->size() == 4)
            xml.text("channel_id", std::to_string((b->at(0) << 24) | (b->at(1) << 16) |
                                                  (b->at(2) << 8) | b->at(3)));
        if (auto* b = s->item(labels::RfcLanguage))
            xml.text("language", std::string(b->begin(), b->end()));
        xml.close();
    }
    xml.close();
}

void writeSoundDescriptor(XmlWriter& xml, const HeaderMetadata& hm, const LocalSet& d) {
    xml.open("sound_descriptor");
    if (auto r = d.rational(0x3d03)) xml.text("sampling_rate", r->text());
    if (auto v = d.uint(0x3d02)) xml.text("locked", *v ? "true" : "false");
    // The property is a signed byte but uint returns it unsigned: 0xec arrives as 236 and is cast
    // back to -20. dial_norm below needs the same cast.
    if (auto v = d.uint(0x3d04))
        xml.text("audio_ref_level", std::to_string(static_cast<std::int8_t>(*v)));
    if (auto v = d.uint(0x3d07)) xml.text("channel_count", std::to_string(*v));
    if (auto v = d.uint(0x3d01)) xml.text("bits_per_sample", std::to_string(*v));
    if (auto v = d.uint(0x3d0c))
        xml.text("dial_norm", std::to_string(static_cast<std::int8_t>(*v)));
    if (auto u = d.ul(0x3d06)) xml.text("sound_coding", u->urn());
    if (auto v = d.uint(0x3d0a)) xml.text("block_align", std::to_string(*v));
    if (auto v = d.uint(0x3d0b)) xml.text("sequence_offset", std::to_string(*v));
    if (auto v = d.uint(0x3d09)) xml.text("avg_bps", std::to_string(*v));
    if (auto u = d.ul(0x3d32)) xml.text("channel_assignment", u->urn());
    if (d.isA(labels::Aes3Descriptor)) {
        xml.open("aes3_descriptor");
        if (auto v = d.uint(0x3d0d)) xml.text("emphasis", std::to_string(*v));
        if (auto v = d.uint(0x3d0f)) xml.text("block_start_offset", std::to_string(*v));
        if (auto v = d.uint(0x3d08)) xml.text("aux_bits_mode", std::to_string(*v));
        xml.close();
    }
    writeMcaLabels(xml, hm, d);
    xml.close();
}

void writePictureDescriptor(XmlWriter& xml, const LocalSet& d) {
    xml.open("picture_descriptor");
    if (auto u = d.ul(0x3201)) xml.text("coding_label", u->urn());
    if (auto v = d.uint(0x3215))
        xml.enumeration("signal_standard", static_cast<long long>(*v), signalStandardName(*v));
    if (auto v = d.uint(0x320c))
        xml.enumeration("frame_layout", static_cast<long long>(*v), frameLayoutName(*v));
    const std::pair<std::uint16_t, const char*> sizes[] = {
        {0x3203, "stored_width"},     {0x3202, "stored_height"},    {0x3216, "stored_f2_offset"},
        {0x3205, "sampled_width"},    {0x3204, "sampled_height"},   {0x3206, "sampled_x_offset"},
        {0x3207, "sampled_y_offset"}, {0x3209, "display_width"},    {0x3208, "display_height"},
        {0x320a, "display_x_offset"}, {0x320b, "display_y_offset"}, {0x3217, "display_f2_offset"}};
    for (auto& [tag, name] : sizes)
        if (auto v = d.uint(tag)) xml.text(name, std::to_string(*v));
    if (auto r = d.rational(0x320e)) xml.text("aspect_ratio", r->text());
    if (auto v = d.uint(0x3218)) xml.text("afd", std::to_string(*v));
    // A line map that is present but yields no values still gives an element, with empty text.
    // Values 21 and 584 give "21, 584".
    if (d.item(0x320d)) {
        std::string map;
        for (auto line : d.int32s(0x320d)) map += (map.empty() ? "" : ", ") + std::to_string(line);
        xml.text("line_map", map);
    }
    if (auto u = d.ul(0x3210)) xml.text("transfer_characteristic", u->urn());
    if (auto u = d.ul(0x321a)) xml.text("coding_equations", u->urn());
    if (auto u = d.ul(0x3219)) xml.text("color_primaries", u->urn());
    if (auto v = d.uint(0x3212)) xml.text("field_dominance", std::to_string(*v));
    // Component depth alone is enough to open this block, so picture descriptors of other types
    // that carry it are covered too.
    if (d.isA(labels::CdciDescriptor) || d.isA(labels::MpegVideoDescriptor) || d.item(0x3301)) {
        xml.open("cdci_descriptor");
        if (auto v = d.uint(0x3301)) xml.text("component_depth", std::to_string(*v));
        if (auto v = d.uint(0x3302)) xml.text("horiz_subsamp", std::to_string(*v));
        if (auto v = d.uint(0x3308)) xml.text("vert_subsamp", std::to_string(*v));
        if (auto v = d.uint(0x3303))
            xml.enumeration("color_siting", static_cast<long long>(*v), colorSitingName(*v));
        if (auto v = d.uint(0x3307))
            xml.text("padding_bits", std::to_string(static_cast<std::int16_t>(*v)));
        if (auto v = d.uint(0x3304)) xml.text("black_ref_level", std::to_string(*v));
        if (auto v = d.uint(0x3305)) xml.text("white_ref_level", std::to_string(*v));
        if (auto v = d.uint(0x3306)) xml.text("color_range", std::to_string(*v));
        xml.close();
    }
    xml.close();
}

// Index completeness: the segments of every indexed body cover the clip's duration.
bool indexComplete(const MxfFile& f, std::int64_t duration) {
    if (f.damaged || f.indexSegments.empty()) return false;
    std::map<std::uint32_t, std::map<std::int64_t, std::int64_t>> covered;  // sid -> start -> end
    for (auto& s : f.indexSegments) {
        if (s.editUnitByteCount > 0 && s.duration == 0) return true;  // constant size, whole body
        // A variable-size segment needs an entry for each edit unit it claims, so one with fewer
        // entries than its duration adds no coverage.
        if (s.editUnitByteCount == 0 && s.indexEntryCount < s.duration) continue;
        auto& m = covered[s.indexSid];
        auto end = s.startPosition + s.duration;
        // Segments repeated elsewhere in the file may share a start; the furthest end is kept.
        // Starts are map keys, so the sweep below sees them in ascending order.
        m[s.startPosition] = std::max(m[s.startPosition], end);
    }
    if (covered.empty() || duration < 0) return false;
    // reach is the first position not yet covered. Ranges 0 to 100 and 100 to 250 raise it to 250,
    // which is enough for a duration of 250 but not 251; a second range starting at 120 would
    // leave a gap after 100 and fail.
    for (auto& [sid, ranges] : covered) {
        std::int64_t reach = 0;
        for (auto& [start, end] : ranges) {
            if (start > reach) return false;
            reach = std::max(reach, end);
        }
        if (reach < duration) return false;
    }
    return true;
}

// One material track and the chain found behind it, where null marks a link that could not be
// followed. sourceTrack may be null while descriptor is set, because the two are looked up
// separately from the same track id.
struct ClipTrack {
    TrackInfo material;
    const LocalSet* sourcePackage = nullptr;
    const LocalSet* sourceTrack = nullptr;
    const LocalSet* descriptor = nullptr;
};

}  // namespace

// Formats a frame count as hours, minutes, seconds and frames, with hours wrapping at 100 and a
// semicolon before the frames when drop is set. Negative counts are taken as zero, and a zero
// rate, which would divide by zero, gives a fixed text.
std::string timecodeText(std::int64_t frames, std::uint32_t rate, bool drop) {
    if (rate == 0) return "00:00:00:00";
    if (frames < 0) frames = 0;
    frames = std::min<std::int64_t>(frames, std::int64_t(1) << 50);  // damaged values: no overflow
    if (drop && (rate == 30 || rate == 60)) {
        // SMPTE 12M drop frame: two (four at 60) frame numbers dropped each minute but every tenth
        const std::int64_t d = rate / 15, perMin = rate * 60 - d, per10 = rate * 600 - 9 * d;
        // Turns a real frame count into a frame number by adding back the dropped numbers. At 30,
        // d is 2, perMin 1798 and per10 17982: frame 1800 has tens 0 and rem 1800, (1800 - 2) /
        // 1798 = 1, so 2 is added and 1802 prints as 00:01:00;02. Frame 17982 gains 18 and prints
        // as 00:10:00;00. Subtracting d from rem accounts for the first minute of each ten, which
        // drops nothing and is d frames longer.
        std::int64_t tens = frames / per10, rem = frames % per10;
        frames += 9 * d * tens + (rem > d ? d * ((rem - d) / perMin) : 0);
    }
    std::int64_t ff = frames % rate, s = frames / rate;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%02lld",
                  static_cast<long long>(s / 3600 % 100), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60), drop ? ';' : ':', static_cast<long long>(ff));
    return buf;
}

// Open and close calls must stay paired, as the nesting of the report depends on their order
// alone. The return value reflects just the result of writeDescriptiveMetadata; a damaged file
// still gets a report.
bool writeReport(const MxfFile& f, const std::string& path, const ReportOptions& opt,
                 XmlWriter& xml) {
    bool textOutOk = true;
    const HeaderMetadata& hm = f.metadata;
    xml.open("bmx");

    // ---- file structure
    xml.open("files", {{"size", "1"}});
    xml.open("file");
    xml.text("filename", path);
    xml.text("size", std::to_string(f.fileSize));
    const Partition* header = f.partitions.empty() ? nullptr : &f.partitions.front();
    if (header) {
        xml.text("mxf_version",
                 std::to_string(header->major) + "." + std::to_string(header->minor));
        const UL& op = header->op;
        Attrs a;
        // Byte 14 is read as flag bits for patterns other than OPAtom: 9 has bit 8 set and bits 2
        // and 4 clear, so multi_track alone is true.
        if (isOpLabel(op) && op.b[12] != 0x10) {
            const std::uint8_t q = op.b[14];
            a = {{"external_essence", q & 2 ? "true" : "false"},
                 {"non_stream", q & 4 ? "true" : "false"},
                 {"multi_track", q & 8 ? "true" : "false"}};
        }
        std::string name = opName(op);
        xml.text("op_label", name.empty() ? op.urn() : name, a);
    }
    // frame wrapping and completeness come from the essence tracks below
    std::vector<ClipTrack> clipTracks;
    const LocalSet* material = nullptr;
    // The first material package defines the clip; further ones are not reported.
    if (auto mps = hm.ofKind(labels::MaterialPackage); !mps.empty()) material = mps.front();
    if (material) {
        for (auto* tr : hm.refs(*material, 0x4403)) {
            ClipTrack ct;
            ct.material = trackInfo(hm, *tr);
            // Descriptive metadata tracks come out as Other, so this skips them as well as
            // timecode. Tracks kept here are pushed even when no source is found, and then show
            // the type "unknown".
            if (ct.material.kind == Kind::Timecode || ct.material.kind == Kind::Other) continue;
            if (auto* clip = firstComponent(hm, ct.material);
                clip && clip->isA(labels::SourceClip)) {
                ct.sourcePackage = packageByUid(hm, clip->item(0x1101));
                auto id = clip->uint(0x1102);
                if (ct.sourcePackage && id) {
                    for (auto* st : hm.refs(*ct.sourcePackage, 0x4403))
                        if (st->uint(0x4801) == *id) ct.sourceTrack = st;
                    ct.descriptor =
                        trackDescriptor(hm, *ct.sourcePackage, static_cast<std::uint32_t>(*id));
                }
            }
            clipTracks.push_back(ct);
        }
    }
    // Run for the wrapping flag and again for each track's type, so both rest on the same answer.
    // A missing width or layout becomes 0, which for AVC-Intra gives "AVCI_100_1080p". The coding
    // label lives until the call returns, so its address stays valid there.
    auto mappingOf = [&](const ClipTrack& ct) {
        EssenceMapping m{"unknown", false};
        if (!ct.descriptor) return m;
        auto ec = ct.descriptor->ul(0x3004);
        if (!ec) return m;
        auto coding = ct.descriptor->ul(0x3201);
        return essenceMapping(*ec, coding ? &*coding : nullptr, ct.material.kind,
                              static_cast<std::uint32_t>(ct.descriptor->uint(0x3203).value_or(0)),
                              static_cast<int>(ct.descriptor->uint(0x320c).value_or(0)));
    };
    // Starts false for an empty list, as the loop would otherwise leave a clip without tracks
    // reported as frame wrapped. One clip-wrapped or unknown track is enough to make it false.
    bool frameWrapped = !clipTracks.empty();
    for (auto& ct : clipTracks) frameWrapped = frameWrapped && mappingOf(ct).frameWrapped;
    xml.text("frame_wrapped", frameWrapped ? "true" : "false");
    // Zero means no segment yet; a real one cannot lie there because a partition pack comes first.
    // The smallest offset is kept. When no essence was seen, an index counts as coming before it.
    std::uint64_t firstIndex = 0;
    for (auto& s : f.indexSegments)
        if (!firstIndex || s.fileOffset < firstIndex) firstIndex = s.fileOffset;
    bool indexBefore = firstIndex && (!f.firstEssenceOffset || firstIndex < f.firstEssenceOffset);
    xml.text("index_before_essence", indexBefore ? "true" : "false");
    xml.text("rip_present", f.ripPresent ? "true" : "false");

    xml.open("partitions", {{"size", std::to_string(f.partitions.size())}});
    for (auto& p : f.partitions) {
        xml.open("partition");
        xml.text("type", partitionKind(p.kind));
        xml.text("state", partitionState(p.status));
        xml.text("version", std::to_string(p.major) + "." + std::to_string(p.minor));
        xml.text("kag", std::to_string(p.kag));
        xml.text("this_partition", std::to_string(p.thisPartition));
        xml.text("previous_partition", std::to_string(p.previousPartition));
        xml.text("footer_partition", std::to_string(p.footerPartition));
        xml.text("header_byte_count", std::to_string(p.headerByteCount));
        xml.text("index_byte_count", std::to_string(p.indexByteCount));
        xml.text("index_sid", std::to_string(p.indexSid));
        xml.text("body_offset", std::to_string(p.bodyOffset));
        xml.text("body_sid", std::to_string(p.bodySid));
        xml.text("operational_pattern", p.op.urn());
        xml.open("essence_container_labels",
                 {{"size", std::to_string(p.essenceContainers.size())}});
        for (auto& ec : p.essenceContainers) xml.text("label", ec.urn());
        xml.close();
        xml.close();
    }
    xml.close();
    if (f.ripPresent) {
        xml.open("rip", {{"size", std::to_string(f.rip.size())}});
        for (auto& e : f.rip) {
            xml.open("entry");
            xml.text("body_sid", std::to_string(e.bodySid));
            xml.text("offset", std::to_string(e.offset));
            xml.close();
        }
        xml.close();
    }
    xml.open("index_table_segments", {{"size", std::to_string(f.indexSegments.size())}});
    for (auto& s : f.indexSegments) {
        xml.open("segment");
        xml.text("index_edit_rate", s.editRate.text());
        xml.text("index_start_position", std::to_string(s.startPosition));
        xml.text("index_duration", std::to_string(s.duration));
        xml.text("edit_unit_byte_count", std::to_string(s.editUnitByteCount));
        xml.text("index_sid", std::to_string(s.indexSid));
        xml.text("body_sid", std::to_string(s.bodySid));
        xml.text("slice_count", std::to_string(s.sliceCount));
        xml.text("pos_table_count", std::to_string(s.posTableCount));
        xml.text("delta_entry_count", std::to_string(s.deltaEntryCount));
        xml.text("index_entry_count", std::to_string(s.indexEntryCount));
        xml.close();
    }
    xml.close();
    if (auto ids = hm.ofKind(labels::Identification); !ids.empty()) {
        xml.open("identifications", {{"size", std::to_string(ids.size())}});
        for (auto* id : ids) {
            xml.open("identification");
            if (auto s = id->utf16(0x3c01)) xml.text("company_name", *s);
            if (auto s = id->utf16(0x3c02)) xml.text("product_name", *s);
            if (auto s = id->utf16(0x3c04)) xml.text("version_string", *s);
            xml.close();
        }
        xml.close();
    }
    xml.close();  // file
    xml.close();  // files

    // ---- the clip: material package tracks with their file source tracks and descriptors
    xml.open("clip");
    Rational clipRate;
    std::int64_t clipDuration = -1;
    // The first picture track sets the clip's edit rate, so sound lengths are later counted in
    // picture edit units. Without one, the first track's rate is used.
    for (auto& ct : clipTracks)
        if (ct.material.kind == Kind::Picture) {
            clipRate = ct.material.editRate;
            break;
        }
    if (clipRate.den == 0 && !clipTracks.empty()) clipRate = clipTracks.front().material.editRate;
    for (auto& ct : clipTracks) {
        std::int64_t d = ct.material.duration;
        if (d < 0) continue;
        // durations of tracks at other rates are converted into clip edit units
        if (ct.material.editRate.num != clipRate.num || ct.material.editRate.den != clipRate.den) {
            auto& r = ct.material.editRate;
            if (r.num <= 0 || r.den <= 0 || clipRate.num <= 0 || clipRate.den <= 0) continue;
            // 480000 samples at 48000/1 in a 25/1 clip give 480000 * 25 / 48000 = 250. The
            // products are made in long double because they could overflow 64 bits, and the cast
            // drops a partial edit unit.
            d = static_cast<std::int64_t>(static_cast<long double>(d) * r.den * clipRate.num /
                                          (static_cast<long double>(r.num) * clipRate.den));
        }
        // The shortest track sets the clip duration; -1 marks that none has been counted yet.
        clipDuration = clipDuration < 0 ? d : std::min(clipDuration, d);
    }
    if (clipRate.den != 0 || clipRate.num != 0) xml.text("edit_rate", clipRate.text());
    if (clipDuration >= 0)
        xml.text("duration", timecodeText(clipDuration, roundedRate(clipRate), false),
                 {{"count", std::to_string(clipDuration)}});
    // the material timecode: printed here and the descriptive metadata's time base below
    const LocalSet* mtc = material ? timecodeOf(hm, *material) : nullptr;
    if (material) {
        // Ends up as the timecode of the first source package that has one, which need not belong
        // to the first track.
        const LocalSet* ftc = nullptr;
        for (auto& ct : clipTracks)
            if (ct.sourcePackage && (ftc = timecodeOf(hm, *ct.sourcePackage))) break;
        if (mtc || ftc) {
            xml.open("start_timecodes");
            writeTimecode(xml, "material", mtc);
            writeTimecode(xml, "file_source", ftc);
            xml.close();
        }
    }
    xml.open("tracks", {{"size", std::to_string(clipTracks.size())}});
    for (auto& ct : clipTracks) {
        xml.open("track");
        xml.text("essence_kind", kindName(ct.material.kind));
        EssenceMapping m = mappingOf(ct);
        xml.text("essence_type", m.type);
        if (ct.descriptor)
            if (auto ec = ct.descriptor->ul(0x3004)) xml.text("ec_label", ec->urn());
        xml.text("edit_rate", ct.material.editRate.text());
        if (ct.material.duration >= 0)
            xml.text("duration",
                     timecodeText(ct.material.duration, roundedRate(ct.material.editRate), false),
                     {{"count", std::to_string(ct.material.duration)}});
        xml.open("packages", {{"size", "1"}});
        xml.open("package");
        xml.open("material");
        // material is not null here: clipTracks has entries only if a material package was found.
        xml.text("package_uid", umidText(material->item(0x4401)));
        if (auto v = ct.material.track->uint(0x4801)) xml.text("track_id", std::to_string(*v));
        if (auto v = ct.material.track->uint(0x4804)) xml.text("track_number", std::to_string(*v));
        xml.close();
        if (ct.sourcePackage) {
            xml.open("file_source");
            xml.text("package_uid", umidText(ct.sourcePackage->item(0x4401)));
            if (ct.sourceTrack) {
                if (auto v = ct.sourceTrack->uint(0x4801)) xml.text("track_id", std::to_string(*v));
                // Written in hex because in a file source package this number matches the last
                // four bytes of the track's essence element keys; the material package's number is
                // written in decimal.
                if (auto v = ct.sourceTrack->uint(0x4804)) xml.text("track_number", hex32(*v));
            }
            xml.close();
        }
        xml.close();
        xml.close();
        if (ct.descriptor) {
            if (auto v = ct.descriptor->rational(0x3001)) xml.text("sample_rate", v->text());
            if (auto v = ct.descriptor->int64(0x3002))
                xml.text("container_duration", std::to_string(*v));
            if (ct.material.kind == Kind::Sound) writeSoundDescriptor(xml, hm, *ct.descriptor);
            if (ct.material.kind == Kind::Picture) writePictureDescriptor(xml, *ct.descriptor);
        }
        xml.close();
    }
    xml.close();  // tracks
    DmContext dm;
    dm.roundedRate = roundedRate(clipRate);
    dm.as11 = opt.as11;
    dm.textOutPrefix = opt.textOutPrefix;
    // The material timecode, when present, overrides the rate taken from the clip, because its
    // start is counted at its own base. A base of 0 is passed over, so the clip's rounded rate
    // remains.
    if (mtc) {
        dm.startFrames = mtc->int64(0x1501).value_or(0);
        dm.dropFrame = mtc->uint(0x1503).value_or(0) != 0;
        if (auto base = mtc->uint(0x1502); base && *base > 0)
            dm.roundedRate = static_cast<std::uint32_t>(*base);
    }
    // Called while the clip element is still open, so that its output lands inside it.
    textOutOk = writeDescriptiveMetadata(hm, dm, xml);
    xml.close();  // clip

    if (opt.checkComplete) {
        xml.open("checks");
        // clipDuration is -1 when no track length is known, which fails the check unless a
        // constant-size segment has already settled it.
        xml.text("is_complete", indexComplete(f, clipDuration) ? "true" : "false");
        xml.close();
    }
    xml.close();  // bmx
    return textOutOk;
}

}  // namespace mxf
