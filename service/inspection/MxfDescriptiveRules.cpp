// The Descriptive rule set: which AS-11 frameworks a profile requires, and the rules of the
// AS-11 core and UK DPP frameworks.
#include "MxfElementChecks.h"
#include "MxfInfo.h"
#include "projects/Log.h"

#include <Poco/DOM/Document.h>
#include <Poco/String.h>

#include <stdexcept>

namespace sarnel::inspection {

namespace {

bool isUkDpp(std::uint32_t p) { return p == UkDppSd || p == UkDppHd; }

// present, at most max code points and not empty
Node* textElement(Node* parent, const std::string& name, const std::string& missing,
                  MxfInfo::Handler& h, bool& ok, std::size_t max = 127) {
    Node* e = requireElement(parent, name, missing, h, ok);
    // checkUnicodeLength returns at once for null, so a missing element gets only the entry
    // written by requireElement.
    checkUnicodeLength(max, e, name, h, ok, true);
    return e;
}

// Requires the element and a three-byte code in it; the caller gets the element back, or null, for
// rules of its own.
Node* language(Node* parent, const std::string& name, const std::string& missing,
               MxfInfo::Handler& h, bool& ok) {
    Node* e = requireElement(parent, name, missing, h, ok);
    checkLanguageCode(e, name, h, ok);
    return e;
}

// Writes the entry and clears the caller's ok together, so that a reported breach can't leave the
// result true. Plain writeEntry is used where a remark must not fail the file.
void fail(MxfInfo::Handler& h, bool& ok, const std::string& key, const std::string& message) {
    writeEntry(h, key, message);
    ok = false;
}

}  // namespace

// Checks the core framework and leaves its audio track layout in info, where checkUkDpp picks it
// up. It needs m_audioTrackCount to be set for the UkDppHd layout rules.
bool MxfInfo::checkAs11Core(MxfInfo& info, Node* core, std::uint32_t p, Handler& h) {
    bool ok = true;
    textElement(core, "series_title", "Series title must be present.", h, ok);
    textElement(core, "programme_title", "Programme tittle must be present.", h, ok);
    textElement(core, "episode_title_number", "Episode Title Number must be present.", h, ok);
    Node* shim = textElement(core, "shim_name", "Shim name must be present.", h, ok);
    // The null guard keeps a missing shim name from also being reported as a wrong one. The
    // comparison ignores case.
    if (shim && p == UkDppSd && !textIs(shim, "UK DPP SD"))
        fail(h, ok, "shim_name", "Shim name must be 'UK DPP SD'.");
    if (shim && p == UkDppHd && !textIs(shim, "UK DPP HD"))
        fail(h, ok, "shim_name", "Shim name must be 'UK DPP HD'.");
    Node* version = requireElement(core, "shim_version", "Shim version must be present.", h, ok);
    if (version && isUkDpp(p) && !textIs(version, "1.1"))
        fail(h, ok, "shim_version", "Shim version must be 1.1.");
    Node* layout = child(core, "audio_track_layout");
    // Stored before it is validated, so checkUkDpp may see null or a layout that failed the rules
    // below.
    info.m_audioTrackLayout = layout;
    // valueInRange takes the maximum first and is false for a missing element or value attribute,
    // so this one entry covers absence as well as a bad number.
    if (!valueInRange(layout, 255, 0)) {
        fail(h, ok, "audio_track_layout", "Audio track layout must be within 0 and 255");
    } else if (p == UkDppSd && !valueInList(layout, {3, 28, 29})) {
        fail(h, ok, "audio_track_layout",
             "Audio track layout must be within 3, 28 or 29 for UK DPP SD");
    } else if (p == UkDppHd) {
        // For UkDppHd the layout also fixes the number of audio tracks: 3, 28 and 29 go with 4
        // tracks, 49, 50 and 52 with 16. Layout 50 in a file with 4 tracks therefore fails with
        // the 16-track message.
        if (!valueInList(layout, {3, 28, 29, 49, 50, 52})) {
            fail(h, ok, "audio_track_layout",
                 "Audio track layout must be within 3, 28, 29, 49, 50 or 52 for UK DPP HD");
        } else if (valueInList(layout, {3, 28, 29}) && info.m_audioTrackCount != 4) {
            fail(h, ok, "audio_track_layout",
                 "Expected 4 audio tracks for the Audio track layout found");
        } else if (valueInList(layout, {49, 50, 52}) && info.m_audioTrackCount != 16) {
            fail(h, ok, "audio_track_layout",
                 "Expected 16 audio tracks for the Audio track layout found");
        }
    }
    language(core, "primary_audio_language", "Primary audio language must be present.", h, ok);
    Node* captions = requireElement(core, "closed_captions_present",
                                    "Closed captions present property must be present.", h, ok);
    // requireElement has written the entry already; the remaining rules all depend on this
    // element, so nothing is lost by leaving here.
    if (!captions) return false;
    if (isUkDpp(p) && !textIs(captions, "false"))
        fail(h, ok, "closed_captions_present", "Closed captions present property must be false.");
    // Runs for UK DPP profiles too, so "true" there yields the entry above and still has its type
    // and language checked.
    if (textIs(captions, "true")) {
        requireElement(core, "closed_captions_type", "Closed captions type must be present.", h,
                       ok);
        language(core, "caption_language", "Caption language must be present.", h, ok);
    }
    return ok;
}

// Checks the UK DPP framework and copies its timing values into info: line-up start, ident clock
// start, number of parts and programme duration. Several rules read the layout that checkAs11Core
// stored, so the core framework has to be handled first. Numbers that can't be parsed throw, and
// checkDescriptive turns that into a failed result.
bool MxfInfo::checkUkDpp(MxfInfo& info, Node* d, std::uint32_t p, Handler& h) {
    bool ok = true;
    textElement(d, "production_number", "Production number must be present.", h, ok);
    textElement(d, "synopsis", "Synopsis number must be present.", h, ok, 250);
    textElement(d, "originator", "Originator must be present.", h, ok);
    requireElement(d, "copyright_year", "Copyright year must be present.", h, ok);
    Node* other = child(d, "other_identifier");
    // For an optional element the length helper gets false as its last argument: absent or empty
    // passes, and only more than 127 code points fails.
    checkUnicodeLength(127, other, "other_identifier", h, ok, false);
    if (other) {
        Node* type = requireElement(
            d, "other_identifier_type",
            "Identifier type must be present when other identifier element is present.", h, ok);
        // The type may be empty only while the identifier itself is empty; once the identifier has
        // text, its type needs text too.
        checkUnicodeLength(127, type, "other_identifier_type", h, ok, !other->innerText().empty());
    }
    checkUnicodeLength(127, child(d, "genre"), "genre", h, ok, false);
    checkUnicodeLength(127, child(d, "distributor"), "distributor", h, ok, false);
    Node* threeD = requireElement(d, "three_d", "3D element must be present.", h, ok);
    // The type is looked at only when three_d reads "true"; it must then carry a value from 0 to
    // 3, and a missing one fails the same way.
    if (textIs(threeD, "true") && !valueInRange(child(d, "three_d_type"), 3, 0))
        fail(h, ok, "three_d_type",
             "3D type must be present when 3D presence element is true and have a valid value.");
    Node* pse = requireElement(d, "pse_pass", "PSE analysis result must be present.", h, ok);
    if (pse) {
        Node* value = child(pse, "[@value]");
        if (!value) {
            fail(h, ok, "pse_pass", "PSE pass value must be present.");
        } else if (Poco::icompare(value->innerText(), "2") != 0) {
            textElement(d, "pse_manufacturer", "PSE manufacturer must be present.", h, ok);
            textElement(d, "pse_version", "PSE version must be present.", h, ok);
        }
    }
    checkUnicodeLength(127, child(d, "video_comments"), "video_comments", h, ok, false);
    Node* secondary =
        language(d, "secondary_audio_language", "Secondary audio language must be present.", h, ok);
    Node* tertiary =
        language(d, "tertiary_audio_language", "Tertiary audio language must be present.", h, ok);
    // Unless the layout is 50 or 52, both extra languages must be "zxx" in UkDppHd. A missing
    // layout is treated like the others, so it also demands "zxx". If either language element is
    // absent the pair isn't compared, as the absence is reported above.
    if (p == UkDppHd && secondary && tertiary &&
        (!info.m_audioTrackLayout || !valueInList(info.m_audioTrackLayout, {50, 52}))) {
        if (!textIs(secondary, "zxx"))
            fail(h, ok, "secondary_audio_language", "Secondary audio language must be zxx.");
        if (!textIs(tertiary, "zxx"))
            fail(h, ok, "tertiary_audio_language", "Tertiary audio language must be zxx.");
    }
    if (!valueInRange(child(d, "audio_loudness_standard"), 1, 0))
        fail(h, ok, "audio_loudness_standard",
             "Audio loudness standard must be present and have a valid value.");
    checkUnicodeLength(127, child(d, "audio_comments"), "audio_comments", h, ok, false);
    // The text is stored as it stands; its form is not checked here. When the element is missing,
    // the field in info keeps its earlier value.
    if (Node* e = requireElement(d, "line_up_start", "Line up start must be present.", h, ok))
        info.m_lineUpStart = e->innerText();
    if (Node* e =
            requireElement(d, "ident_clock_start", "Ident clock start must be present.", h, ok))
        info.m_identClockStart = e->innerText();
    if (Node* e = requireElement(d, "total_number_of_parts",
                                 "Total number or parts must be present.", h, ok))
        info.m_totalNumberOfParts = static_cast<std::uint16_t>(std::stoul(e->innerText()));
    if (Node* e = requireElement(d, "total_programme_duration",
                                 "Total programme duration must be present.", h, ok)) {
        // the tool always writes the count; without it the duration is unknown and the rule fails
        Node* count = child(e, "[@count]");
        if (!count)
            fail(h, ok, "total_programme_duration", "Total programme duration must be present.");
        else
            info.m_totalProgrammeDuration = std::stoull(count->innerText());
    }
    Node* ad = requireElement(d, "audio_description_present",
                              "Audio description present element must be present.", h, ok);
    if (textIs(ad, "true") && !valueInRange(child(d, "audio_description_type"), 1, 0))
        fail(h, ok, "audio_description_type",
             "Audio description type must be present and have a valid value.");
    // Ties audio description to the layout: 3 and 28 demand "false", 29 demands "true", and other
    // layouts such as 50 leave it free. Without a stored layout the rule is skipped.
    if (ad && p == UkDppHd && info.m_audioTrackLayout) {
        if (valueInList(info.m_audioTrackLayout, {3, 28})) {
            if (!textIs(ad, "false"))
                fail(h, ok, "audio_description_present",
                     "Audio description present must be false with audio track layouts 3 and 28.");
        } else if (valueInList(info.m_audioTrackLayout, {29}) && !textIs(ad, "true")) {
            fail(h, ok, "audio_description_present",
                 "Audio description present must be true with audio track layout 29.");
        }
    }
    Node* open = requireElement(d, "open_captions_present",
                                "Open captions present element must be present.", h, ok);
    // Type and language are demanded only for files that declare open captions; both are checked,
    // so both can be reported.
    if (textIs(open, "true")) {
        if (!valueInRange(child(d, "open_captions_type"), 1, 0))
            fail(h, ok, "open_captions_type",
                 "Open captions type must be present and have a valid value.");
        language(d, "open_captions_language", "Open captions language must be present.", h, ok);
    }
    Node* signing = child(d, "signing_present");
    if (!valueInRange(signing, 2, 0)) {
        fail(h, ok, "signing_present",
             "Signing present element must be present and have a valid value.");
    } else {
        // The attribute can't be null here, because valueInRange returned true only after finding
        // it. Values "0" and "2" require a sign language of 0 or 1, while "1" requires none.
        const std::string v = child(signing, "[@value]")->innerText();
        if ((v == "0" || v == "2") && !valueInRange(child(d, "sign_language"), 1, 0))
            fail(h, ok, "sign_language", "Sign language must be present and have a valid value.");
    }
    requireElement(d, "completion_date", "Completion date must be present.", h, ok);
    // textIs is false for an absent element, so a report without programme_has_text passes without
    // a language.
    if (textIs(child(d, "programme_has_text"), "true"))
        language(d, "programme_text_language", "Programme text language must be present.", h, ok);
    textElement(d, "contact_email", "Contact email must be present.", h, ok);
    textElement(d, "contact_telephone_number", "Contact telephone number must be present.", h, ok);
    // The ratio is optional. "16/9" splits into 16 and 9 and is compared as a pair, not as a
    // quotient, so "32/18" is not accepted although it is the same shape.
    if (Node* ratio = child(d, "picture_ratio")) {
        auto parts = splitTrim(ratio->innerText(), '/');
        if (parts.size() != 2) {
            writeEntry(h, "picture_ratio", "Picture ratio format not valid.");  // does not fail
        } else {
            const unsigned long n = std::stoul(parts[0]), m = std::stoul(parts[1]);
            static const std::pair<unsigned long, unsigned long> accepted[] = {
                {4, 3}, {12, 5}, {14, 9}, {15, 9}, {16, 9}, {21, 9}, {37, 20}};
            bool found = false;
            for (auto& [a, b] : accepted) found = found || (a == n && b == m);
            // Only the UK DPP profiles restrict the ratio; for other profiles an unlisted pair
            // writes no entry.
            if (isUkDpp(p) && !found)
                fail(h, ok, "picture_ratio", "Picture ratio value not within the accepted range.");
        }
    }
    return ok;
}

// Walks the children of the as11 element once, hands each known framework to its own check and
// notes which were seen. The result is true only if each required framework was found and no check
// failed. Entries written before an exception stay with the handler.
bool MxfInfo::checkDescriptive(MxfInfo& info, std::uint32_t p, Handler& h) {
    if (!info.m_document) return false;
    Poco::Logger& log = projects::applicationLogger();
    Node* as11 = child(info.m_document, "/bmx/clip/as11");
    // An as11 element without children is treated like an absent one: one entry, and no list of
    // the missing frameworks.
    if (!as11 || !as11->hasChildNodes()) {
        SARNEL_LOG(log, warning, "MxfInfo", "AS-11 descriptive metadata not found.");
        writeEntry(h, "AS-11 DM", "AS-11 descriptive metadata not found.");
        return false;
    }
    // A flag that starts true marks a framework the profile doesn't require, so its absence is
    // neither reported nor failed. For As11X9 and As11X2 these are core and UK DPP, for other
    // profiles the document labels and text objects. Segmentation starts false for all of them.
    const bool as11Profile = p == As11X9 || p == As11X2;
    bool core = as11Profile, ukDpp = as11Profile, segmentation = false;
    bool documentLabels = !as11Profile, textObjects = !as11Profile;
    bool ok = true;
    try {
        // Children are handled in report order, and checkUkDpp uses the layout that checkAs11Core
        // stores, so the core element has to stand before uk_dpp. Nodes with other names, such as
        // text between the elements, match no branch.
        for (Node* n = as11->firstChild(); n; n = n->nextSibling()) {
            const std::string& name = n->nodeName();
            if (Poco::icompare(name, "core") == 0) {
                core = true;
                // The call stands left of && here and in the branches below; the other way round,
                // one failed framework would keep the later ones from being checked and reported.
                ok = checkAs11Core(info, n, p, h) && ok;
            } else if (Poco::icompare(name, "segmentation") == 0) {
                segmentation = true;
                ok = checkSegmentation(info, n, p, h) && ok;
            } else if (Poco::icompare(name, "uk_dpp") == 0) {
                ukDpp = true;
                ok = checkUkDpp(info, n, p, h) && ok;
            } else if (Poco::icompare(name, "spec_identifiers") == 0) {
                documentLabels = true;
                ok = checkDocumentLabels(info, n, p, h) && ok;
            }
        }
        // Text objects sit beside the as11 element in the clip, not inside it, so the loop can't
        // find them. They are looked up only for the AS-11 profiles.
        if (as11Profile) {
            if (Node* texts = child(info.m_document, "/bmx/clip/text_objects")) {
                textObjects = true;
                ok = checkTextObjects(info, texts, p, h) && ok;
            }
        }
        if (!core) writeEntry(h, "AS-11 Core DM", "AS-11 Core descriptive metadata not found.");
        if (!ukDpp) writeEntry(h, "AS-11 UKDPP DM", "AS-11 UKDPP descriptive metadata not found.");
        if (!segmentation)
            writeEntry(h, "AS-11 Segmentation DM",
                       "AS-11 Segmentation descriptive metadata not found.");
        if (!documentLabels)
            writeEntry(h, "AS-11 Document Identifiers",
                       "AS-11 Document Identifiers metadata not found.");
        if (!textObjects)
            writeEntry(h, "AS-11 Embedded XML Documents",
                       "AS-11 Embedded XML Documents metadata not found.");
        // ok is part of the result as well as the flags, so a framework the profile doesn't
        // require still fails the file when it is present and breaks a rule.
        const bool passed = core && ukDpp && segmentation && documentLabels && textObjects && ok;
        SARNEL_LOG(log, information, "MxfInfo",
                   "AS-11 descriptive metadata processed with result: [" +
                       std::string(passed ? "1" : "0") + "] - shim[" + std::to_string(p) + "]");
        return passed;
    } catch (const std::exception& e) {
        SARNEL_LOG(
            log, error, "MxfInfo",
            std::string("AS-11 descriptive metadata failed to be processed: [") + e.what() + "].");
    } catch (...) {
        SARNEL_LOG(log, error, "MxfInfo",
                   "AS-11 descriptive metadata failed to be processed with generic error.");
    }
    return false;
}

}  // namespace sarnel::inspection
