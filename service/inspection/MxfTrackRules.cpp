// The Video and Audio rule sets: the walk over the clip's tracks, track counts and numbering,
// and the descriptor rules of each Picture and Sound track.
#include "MxfElementChecks.h"
#include "MxfInfo.h"
#include "projects/Log.h"

#include <Poco/DOM/Document.h>

#include <initializer_list>
#include <set>
#include <stdexcept>

namespace sarnel::inspection {

namespace {

// Labels in the rule tables are written without this prefix; label() puts it in front before
// comparing with the document's text.
const std::string kUl = "urn:smpte:ul:";

// Gathers the verdict on one track. ok starts true and fail() turns it false, so a track check can
// go on after a failure, report further failures in the same pass and return ok at the end.
struct Rules {
    MxfInfo::Handler& h;
    bool ok = true;
    void fail(const std::string& key, const std::string& message) {
        writeEntry(h, key, message);
        ok = false;
    }
    // The element's text must equal one of the literals (any case); absent elements are skipped.
    void oneOf(Node* e, const std::string& key, std::initializer_list<std::string> literals,
               const std::string& message) {
        // A missing element counts as passed here. Where it is required, present() has already
        // written the entry, so a second one about its value would only repeat it.
        if (!e) return;
        for (auto& l : literals)
            if (textIs(e, l)) return;
        fail(key, message);
    }
    // A label rule: the message quotes the labels without the urn prefix.
    void label(Node* e, const std::string& key, std::initializer_list<std::string> labels,
               const std::string& what) {
        if (!e) return;
        std::string quoted;
        for (auto& l : labels) {
            if (textIs(e, kUl + l)) return;
            quoted += (quoted.empty() ? "" : " or ") + l;
        }
        fail(key, what + " must be " + quoted + ".");
    }
};

// Looks up an element that must exist and fails the track if it does not. The null is still
// returned, so callers can hand it to oneOf() or label(), which skip it, but must test it before
// reading its text.
Node* present(Rules& r, Node* from, const std::string& path, const std::string& key,
              const std::string& message) {
    Node* e = child(from, path);
    if (!e) r.fail(key, message);
    return e;
}

// Unlike in oneOf(), a missing element fails here, so the descriptor is mandatory just where this
// rule is called; the As11X9 case does not call it.
void afdRule(Rules& r, Node* afd) {
    if (!afd) {
        r.fail("afd", "Active Format Descriptor must be present.");
        return;
    }
    // The value is compared as a decimal number, so "09" passes as 9. Text with no leading number
    // makes stoul throw; checkTracks catches that and fails the whole walk.
    const unsigned long v = std::stoul(afd->innerText());
    if (v != 9 && v != 10 && v != 14) r.fail("afd", "AFD must be 9, 10 or 14.");
}

// Stored heights are per field with separate fields: 304 of a 608-line D-10 frame, and 540 or
// 544 of a 1080-line (1088 coded) frame.
void sdHeight(Rules& r, Node* e) {
    if (e && !textIs(e, "304")) r.fail("stored_height", "Stored height must be 576.");
}
void hdHeight(Rules& r, Node* e) {
    if (e && !textIs(e, "540") && !textIs(e, "544"))
        r.fail("stored_height", "Stored height must be 540 or 544.");
}

}  // namespace

// Judges one Sound track in two stages: first the elements that must exist whatever p is, then the
// values expected for p. Failures are written to h as they are found, and the result is true only
// when there was none. It may throw when a number in the document cannot be read; checkTracks
// handles that.
bool MxfInfo::checkSoundTrack(Node* track, std::uint32_t p, Handler& h) {
    Rules r{h};
    Node* type = present(r, track, "essence_type", "essence_type", "Essence type must be present.");
    Node* ec =
        present(r, track, "ec_label", "ec_label", "Essence container label must be present.");
    Node* rate = present(r, track, "edit_rate", "edit_rate", "Edit rate must be present.");
    Node* sd = present(r, track, "sound_descriptor", "sound_descriptor",
                       "Sound descriptor must be present.");
    // The remaining lookups lie under the descriptor, so the check ends here without it. present()
    // has written the entry, and the value rules for p do not run.
    if (!sd) return false;
    Node* sampling =
        present(r, sd, "sampling_rate", "sampling_rate", "Audio sampling rate must be present.");
    Node* bits =
        present(r, sd, "bits_per_sample", "bits_per_sample", "Quantisation bits must be present.");
    Node* channels =
        present(r, sd, "channel_count", "channel_count", "Channel count must be present.");
    Node* blockAlign = child(track, "/sound_descriptor/block_align");
    // The rules common to the four cases below. Sampling at 48000 Hz with 24 bits, or 3 bytes,
    // gives the 144000 bytes per second and channel that the avg_bps rules rely on.
    auto commonRates = [&] {
        r.oneOf(sampling, "sampling_rate", {"48000/1"}, "Sampling rate must be 48000/1.");
        r.oneOf(bits, "bits_per_sample", {"24"}, "Bits per sample must be 24.");
    };
    switch (p) {
        case UkDppSd:
            r.oneOf(type, "essence_type", {"D10_AES3_PCM"}, "Essence type must be D10_AES3_PCM.");
            r.label(ec, "ec_label", {"060e2b34.04010101.0d010301.02010101"},
                    "Essence container label");
            r.oneOf(rate, "edit_rate", {"25/1", "48000/1"}, "Edit rate must be 25/1 or 48000/1.");
            commonRates();
            // One sample takes 3 bytes in each of the 4 channels, which makes a block of 12 bytes.
            r.oneOf(blockAlign, "block_align", {"12"}, "Block align must be 12.");
            r.oneOf(channels, "channel_count", {"4"}, "Number of channels must be 4.");
            r.oneOf(child(track, "/sound_descriptor/d10_aes3_valid_flags"), "d10_aes3_flags",
                    {"00001111b"},
                    "AES3 valid flags must specify that first 4 channels are valid.");
            break;
        case UkDppHd:
            r.oneOf(type, "essence_type", {"WAVE_PCM"}, "Essence type must be WAVE_PCM.");
            r.label(ec, "ec_label",
                    {"060e2b34.04010101.0d010301.02060100", "060e2b34.04010101.0d010301.02060300"},
                    "Essence container label");
            r.oneOf(rate, "edit_rate", {"25/1", "48000/1"}, "Edit rate must be 25/1 or 48000/1.");
            commonRates();
            r.oneOf(channels, "channel_count", {"1"}, "Number of channels must be 1.");
            // Just one channel is allowed here, so the byte rate is fixed: 48000 samples times 3
            // bytes is 144000.
            if (Node* avg = present(r, sd, "avg_bps", "avg_bps",
                                    "Average bytes per second must be present."))
                r.oneOf(avg, "avg_bps", {"144000"},
                        "Average Bytes Per Second must have value 144000.");
            break;
        case As11X9:
            r.oneOf(type, "essence_type", {"WAVE_PCM"}, "Essence type must be WAVE_PCM.");
            r.label(ec, "ec_label", {"060e2b34.04010101.0d010301.02060100"},
                    "Essence container label");
            r.oneOf(rate, "edit_rate", {"30000/1001", "60000/1001", "48000/1"},
                    "Edit rate must be 30000/1001 or 60000/1001 or 48000/1.");
            commonRates();
            present(r, sd, "mca_labels", "mca_labels", "MCA Labelling must be present.");
            break;
        case As11X2: {
            r.oneOf(type, "essence_type", {"WAVE_PCM"}, "Essence type must be WAVE_PCM.");
            r.label(ec, "ec_label",
                    {"060e2b34.04010101.0d010301.02060100", "060e2b34.04010101.0d010301.02060300"},
                    "Essence container label");
            r.oneOf(rate, "edit_rate", {"25/1", "48000/1"}, "Edit rate must be 25/1 or 48000/1.");
            commonRates();
            Node* avg =
                present(r, sd, "avg_bps", "avg_bps", "Average bytes per second must be present.");
            // The channel count is free in this case, so the byte rate is worked out from it: 2
            // channels need 2 * 144000 = 288000. With either element missing there is nothing to
            // compare, and present() has already failed the track.
            if (avg && channels) {
                const std::uint32_t expected =
                    static_cast<std::uint32_t>(std::stoul(channels->innerText())) * 144000u;
                if (avg->innerText() != std::to_string(expected))
                    r.fail("avg_bps",
                           "Average Bytes Per Second must have value " + std::to_string(expected));
            }
            // Each channel adds 3 bytes to a block, so 2 channels need 6 and 8 channels need 24. A
            // missing block align is let through.
            if (blockAlign && channels) {
                const std::uint32_t expected =
                    static_cast<std::uint32_t>(std::stoul(channels->innerText())) * 3u;
                if (blockAlign->innerText() != std::to_string(expected))
                    r.fail("block_align", "Block align must be " + std::to_string(expected));
            }
            present(r, sd, "channel_assignment", "channel_assignment",
                    "Channel assignment must be present.");
            present(r, sd, "mca_labels", "mca_labels", "Warning MCA Labelling must be present.");
            break;
        }
        default:
            break;
    }
    return r.ok;
}

// Works in the same two stages as checkSoundTrack, but needs two nested descriptors and ends early
// with false when either is missing. Entries written up to that point stay; the value rules for p
// are then skipped.
bool MxfInfo::checkPictureTrack(Node* track, std::uint32_t p, Handler& h) {
    Rules r{h};
    Node* type = present(r, track, "essence_type", "essence_type", "Essence type must be present.");
    Node* ec =
        present(r, track, "ec_label", "ec_label", "Essence container label must be present.");
    Node* rate = present(r, track, "edit_rate", "edit_rate", "Edit rate must be present.");
    Node* pd = present(r, track, "picture_descriptor", "picture_descriptor",
                       "Picture descriptor must be present.");
    if (!pd) return false;
    Node* coding =
        present(r, pd, "coding_label", "coding_label", "Picture Essence Coding must be present.");
    Node* layout = present(r, pd, "frame_layout", "frame_layout", "Frame layout must be present");
    Node* width = present(r, pd, "stored_width", "stored_width", "Stored width must be present");
    Node* height =
        present(r, pd, "stored_height", "stored_height", "Stored height must be present.");
    Node* aspect = present(r, pd, "aspect_ratio", "aspect_ratio", "Aspect ratio must be present.");
    Node* lineMap = present(r, pd, "line_map", "line_map", "Video line map must be present.");
    Node* cdci =
        present(r, pd, "cdci_descriptor", "cdci_descriptor", "CDCI descriptor must be present.");
    if (!cdci) return false;
    Node* depth =
        present(r, cdci, "component_depth", "component_depth", "Component depth must be present.");
    Node* hsub = present(r, cdci, "horiz_subsamp", "horiz_subsamp",
                         "Horizontal subsampling must be present.");
    // Neither lookup reports an absence. afdRule() makes the first mandatory where it is called,
    // whereas vsub is used only for As11X2, where a missing element passes.
    Node* afd = child(track, "/picture_descriptor/afd");
    Node* vsub = child(track, "/picture_descriptor/cdci_descriptor/vert_subsamp");

    // Shared by UkDppHd and As11X2, so a change here alters both. As11X2 then adds its own rule
    // for vertical subsampling.
    auto hdTable = [&] {
        r.oneOf(type, "essence_type", {"AVCI_100_1080i"}, "Essence type must be AVCI_100_1080i.");
        r.label(ec, "ec_label", {"060e2b34.0401010a.0d010301.02106001"}, "Essence container label");
        r.oneOf(rate, "edit_rate", {"25/1"}, "Edit rate must be 25/1.");
        r.label(coding, "coding_label", {"060e2b34.0401010a.04010202.01323102"},
                "Picture essence coding");
        r.oneOf(layout, "frame_layout", {"Separate_Fields"},
                "Frame layout must be separate fields.");
        r.oneOf(width, "stored_width", {"1920"}, "Stored width must be 1920.");
        hdHeight(r, height);
        r.oneOf(aspect, "aspect_ratio", {"16/9"}, "Aspect ratio must be 16/9.");
        afdRule(r, afd);
        r.oneOf(lineMap, "line_map", {"21, 584"}, "Video line map must be 21, 584.");
        r.oneOf(depth, "component_depth", {"10"}, "Component depth must be 10.");
        r.oneOf(hsub, "horiz_subsamp", {"2"}, "Horizontal subsampling must be 2.");
    };
    switch (p) {
        case UkDppSd:
            r.oneOf(type, "essence_type", {"D10_50"}, "Essence type must be D10_50.");
            r.label(ec, "ec_label", {"060e2b34.04010101.0d010301.02010101"},
                    "Essence container label");
            r.oneOf(rate, "edit_rate", {"25/1"}, "Edit rate must be 25/1.");
            r.label(coding, "coding_label", {"060e2b34.04010101.04010202.01020101"},
                    "Picture essence coding");
            r.oneOf(layout, "frame_layout", {"Separate_Fields"},
                    "Frame layout must be separate fields.");
            r.oneOf(width, "stored_width", {"720"}, "Stored width must be 720.");
            sdHeight(r, height);
            r.oneOf(aspect, "aspect_ratio", {"16/9", "4/3"}, "Aspect ratio must be 16/9 or 4/3.");
            afdRule(r, afd);
            r.oneOf(lineMap, "line_map", {"7, 320"}, "Video line map must be 7, 320.");
            r.oneOf(depth, "component_depth", {"8"}, "Component depth must be 8.");
            r.oneOf(hsub, "horiz_subsamp", {"2"}, "Horizontal subsampling must be 2.");
            break;
        case UkDppHd:
            hdTable();
            break;
        case As11X9:
            r.label(ec, "ec_label", {"060e2b34.0401010a.0d010301.02106001"},
                    "Essence container label");
            r.oneOf(rate, "edit_rate", {"30000/1001", "60000/1001"},
                    "Edit rate must be 30000/1001 or 60000/1001.");
            r.label(coding, "coding_label",
                    {"060e2b34.0401010d.04010202.01314001", "060e2b34.0401010d.04010202.01315001",
                     "060e2b34.0401010d.04010202.01316001"},
                    "Picture essence coding");
            // Width decides which layout, height and depth apply. A width of 1920 means separate
            // fields of 540 or 544 lines with 8 or 10 bits; 1280 means full frames of 720 lines
            // with 10 bits. Testing width and height independently would let mixtures such as 1280
            // by 540 pass.
            if (textIs(width, "1920")) {
                r.oneOf(layout, "frame_layout", {"Separate_Fields"},
                        "Frame layout must be separate fields.");
                hdHeight(r, height);
                r.oneOf(depth, "component_depth", {"10", "8"}, "Component depth must be 10 or 8.");
            } else if (textIs(width, "1280")) {
                r.oneOf(layout, "frame_layout", {"Full_Frame"}, "Frame layout must be full frame.");
                r.oneOf(height, "stored_height", {"720"}, "Stored height must be 720.");
                r.oneOf(depth, "component_depth", {"10"}, "Component depth must be 10.");
            } else {
                r.fail("stored_width", "Stored width must be 1920 or 1280.");
            }
            r.oneOf(aspect, "aspect_ratio", {"16/9"}, "Aspect ratio must be 16/9.");
            r.oneOf(lineMap, "line_map", {"21, 584"}, "Video line map must be 21, 584.");
            r.oneOf(hsub, "horiz_subsamp", {"2"}, "Horizontal subsampling must be 2.");
            break;
        case As11X2:
            hdTable();
            r.oneOf(vsub, "vert_subsamp", {"1"}, "Vertical subsampling must be 1.");
            break;
        default:
            break;
    }
    return r.ok;
}

// Checks the lowest and highest track numbers. Together with the duplicate test in checkTracks
// they allow only 1 to count without gaps, given a number on each track: for 4 tracks, 1, 2, 3, 4
// pass, while 1, 2, 3, 5 fail because 5 is not 4. Values of p other than UkDppHd are accepted
// unchecked.
bool MxfInfo::checkAudioTrackNumbers(std::uint32_t p, std::uint8_t count, std::int32_t lowest,
                                     std::int32_t highest, Handler& h) {
    if (p != UkDppHd) return true;
    if (lowest != 1) {
        writeEntry(h, "audio_track_nr_min",
                   "Audio track number in material package must start at 1. Started at " +
                       std::to_string(lowest));
        return false;
    }
    if (highest != count) {
        writeEntry(h, "audio_track_nr_max",
                   "Maximum audio track number in material package must be equal to number of "
                   "audio tracks. Found " +
                       std::to_string(highest));
        return false;
    }
    return true;
}

// Runs one of two checks over the clip's tracks: mode 0 looks at Sound tracks, mode 1 at Picture
// tracks, and tracks of the other kind are passed over. Any other mode examines no track and
// returns false, since no picture is found.
bool MxfInfo::checkTracks(MxfInfo& info, std::uint32_t p, std::uint32_t mode, Handler& h) {
    if (!info.m_document) return false;
    Poco::Logger& log = projects::applicationLogger();
    Node* tracks = child(info.m_document, "/bmx/clip/tracks");
    if (!tracks || !tracks->hasChildNodes()) {
        SARNEL_LOG(log, warning, "MxfInfo", "AS11 audio metadata not found.");
        return false;
    }
    // These two values of p accept a clip with no Sound track: soundFound starts true, and the
    // track count rules after the walk do not apply to them.
    const bool as11 = p == As11X9 || p == As11X2;
    bool audioOk = true, videoOk = true, unique = true, soundFound = as11, pictureFound = false;
    bool audioCountOk = true, videoCountOk = true, walkFailed = false;
    std::uint8_t audioCount = 0, videoCount = 0;
    std::set<std::int32_t> numbers;
    try {
        for (Node* t = tracks->firstChild(); t; t = t->nextSibling()) {
            Node* kind = child(t, "/essence_kind");
            if (!kind) continue;
            if (mode == 0 && textIs(kind, "Sound")) {
                soundFound = true;
                // The check has to stand before &&: the other way round, one bad track would stop
                // later ones from being checked and reported. The picture branch does the same.
                audioOk = checkSoundTrack(t, p, h) && audioOk;
                ++audioCount;
                if (Node* n = child(t, "/packages/package[0]/material/track_number")) {
                    const std::int32_t number = std::stoi(n->innerText());
                    // Testing unique as well limits the report to the first duplicate. Later ones
                    // reach the insert, which leaves the set unchanged when the number is already
                    // there.
                    if (numbers.count(number) && unique) {
                        unique = false;
                        writeEntry(
                            h, "audio_track_nr",
                            "Audio track has nonunique track number." + std::to_string(audioCount));
                    } else {
                        numbers.insert(number);
                    }
                }
            } else if (mode == 1 && textIs(kind, "Picture")) {
                pictureFound = true;
                videoOk = checkPictureTrack(t, p, h) && videoOk;
                ++videoCount;
            }
        }
        info.m_audioTrackCount = audioCount;
        videoCountOk = videoCount == 1;
        // UkDppSd takes one Sound track, which carries 4 channels, while UkDppHd takes 4 or 16
        // tracks of one channel each. Elsewhere the number of tracks is free.
        if (p == UkDppSd)
            audioCountOk = audioCount == 1 && unique;
        else if (p == UkDppHd)
            audioCountOk = (audioCount == 4 || audioCount == 16) && unique;
        // The set is ordered, so its ends are the lowest and highest number; an empty one has no
        // ends to read. The call comes before && so that its entries are written even when the
        // count is already wrong.
        if (!numbers.empty())
            audioCountOk =
                checkAudioTrackNumbers(p, audioCount, *numbers.begin(), *numbers.rbegin(), h) &&
                audioCountOk;
    } catch (const std::exception& e) {
        // A number that cannot be read ends the walk, and tracks after it are not checked. The
        // count flags may still be true at this point, so walkFailed is what makes the result
        // false.
        walkFailed = true;
        SARNEL_LOG(log, error, "MxfInfo",
                   std::string("AS11 metadata failed to be processed: [") + e.what() + "].");
    } catch (...) {
        walkFailed = true;
        SARNEL_LOG(log, error, "MxfInfo",
                   "AS11 metadata failed to be processed with generic error.");
    }
    if (mode == 0) {
        // audioCountOk also covers duplicates and numbering, so this entry can follow a more
        // specific one: for UkDppHd, tracks numbered 1, 2, 2, 4 give the duplicate entry and then
        // this one.
        if (!audioCountOk)
            writeEntry(h, "audio_track_nr",
                       "Audio track number not valid. Found " + std::to_string(audioCount));
        const bool result = audioOk && soundFound && audioCountOk && !walkFailed;
        SARNEL_LOG(log, information, "MxfInfo",
                   "AS11 metadata processed with results: audio[" +
                       std::string(result ? "1" : "0") + "].");
        return result;
    }
    if (!videoCountOk)
        writeEntry(h, "video_track_nr",
                   "Video track number not valid. Found " + std::to_string(videoCount));
    SARNEL_LOG(log, information, "MxfInfo",
               "AS11 metadata processed with results: video[" +
                   std::string(videoOk && pictureFound ? "1" : "0") + "].");
    // Exactly one Picture track is needed: none leaves pictureFound false, and two make the count
    // wrong even if both are correct.
    return videoOk && pictureFound && videoCountOk && !walkFailed;
}

}  // namespace sarnel::inspection
