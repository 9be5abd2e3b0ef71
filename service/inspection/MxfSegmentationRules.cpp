// AS-11 segmentation (with the UK DPP programme parts and line-up timecodes), document
// identifiers and the embedded XML documents validated against the programme schema.
#include "MxfElementChecks.h"
#include "MxfInfo.h"
#include "core/Paths.h"
#include "projects/Log.h"

#include <Poco/DOM/Document.h>
#include <Poco/String.h>

#include <QByteArray>
#include <QUrl>
#include <QXmlSchema>
#include <QXmlSchemaValidator>

#include <set>
#include <stdexcept>

namespace sarnel::inspection {

namespace {

// Only ever lowers ok, so later checks still run after a failure and cannot undo it. The entry
// goes into the object that is open in the handler.
void fail(MxfInfo::Handler& h, bool& ok, const std::string& key, const std::string& message) {
    writeEntry(h, key, message);
    ok = false;
}

// The timecode from its third character on; a text shorter than two characters is an error.
std::string tail(const std::string& timecode) { return timecode.substr(2); }

}  // namespace

// Compares the segment list with the clip duration and, for UK DPP HD, with the programme totals
// and timecodes held in info. Those fields are only read here, so they have to be filled before
// the call. Counts and part numbers go through std::stoull and std::stoul, which throw on text
// that does not start with a number.
bool MxfInfo::checkSegmentation(MxfInfo& info, Node* seg, std::uint32_t p, Handler& h) {
    Node* as11 = seg->parentNode();
    Node* clip = as11 ? as11->parentNode() : nullptr;
    // In Poco's path syntax a trailing [@count] selects the attribute itself, so innerText yields
    // the count and not the element's own text.
    Node* durationCount = child(clip, "/duration[@count]");
    // This failure shows only in the result; no entry is written for it.
    if (!durationCount) return false;
    const std::uint64_t fileDuration = std::stoull(durationCount->innerText());
    bool ok = true;
    if (!seg->hasChildNodes())
        fail(h, ok, "segmentation", "At least one segment part must be present.");
    // Both durations are counts and must be equal: a clip of 90000 with a segmentation total of
    // 89975 fails.
    Node* total = child(as11, "/segmentation_total_duration[@count]");
    if (!total) {
        fail(h, ok, "segmentation_total_duration",
             "Segmentation total duration must be available.");
    } else if (const std::uint64_t t = std::stoull(total->innerText()); t != fileDuration) {
        fail(h, ok, "segmentation_total_duration",
             "Segmentation total duration mismatches, file duration:[" +
                 std::to_string(fileDuration) + "] - segmentation duration[" + std::to_string(t) +
                 "].");
    }
    if (p == UkDppHd) {
        // A missing segmentation_fill passes; a present one fails unless its text is false.
        if (Node* fill = child(as11, "/segmentation_fill"); fill && !textIs(fill, "false"))
            fail(h, ok, "segmentation",
                 "Filler Item with a duration of at least 1 second between DMSegment Items must "
                 "occur.");
    }
    std::int32_t segments = 0;
    // These stay 0 until a segment supplies both part_number and part_total.
    std::uint16_t firstPart = 0, firstTotal = 0, latestPart = 0;
    std::string firstSom;
    std::uint64_t sum = 0;
    bool differingTotal = false, nonConsecutive = false;
    for (Node* s = seg->firstChild(); s; s = s->nextSibling()) {
        if (s->nodeType() == Node::TEXT_NODE || Poco::icompare(s->nodeName(), "segment") != 0)
            continue;
        Node* number = requireElement(s, "part_number", "Part number must be present.", h, ok);
        Node* partTotal =
            requireElement(s, "part_total", "Total number of parts must be present.", h, ok);
        if (number && partTotal) {
            const auto n = static_cast<std::uint16_t>(std::stoul(number->innerText()));
            const auto t = static_cast<std::uint16_t>(std::stoul(partTotal->innerText()));
            // The first segment sets the reference for part_total, and each later part number must
            // be one above the number before it. Parts 1, 2, 4 raise nonConsecutive at 4, where 3
            // was expected.
            if (segments == 0) {
                firstPart = latestPart = n;
                firstTotal = t;
            } else {
                if (t != firstTotal) differingTotal = true;
                // latestPart + 1 is computed as int. The cast brings it back to the 16 bits in
                // which the numbers are held, so 65535 is followed by 0.
                if (n != static_cast<std::uint16_t>(latestPart + 1)) nonConsecutive = true;
                latestPart = n;
            }
        }
        // Each segment must have a som, but only the first text is kept, for the timecode checks
        // at the end.
        if (Node* som = requireElement(s, "som", "Timecode start of media must be present.", h, ok);
            som && firstSom.empty())
            firstSom = som->innerText();
        // The counts are summed, not the timecode texts, so that the sum can be compared with the
        // programme duration.
        if (Node* d = requireElement(s, "duration", "Duration of part must be present.", h, ok)) {
            // the tool always writes the count; a duration without it cannot be summed
            Node* count = child(d, "/[@count]");
            if (!count)
                fail(h, ok, "duration", "Duration of part must be present.");
            else
                sum += std::stoull(count->innerText());
        }
        // Counts segments with missing fields too, so the comparison with the UK DPP number of
        // parts is about elements present.
        ++segments;
    }
    if (seg->hasChildNodes()) {
        // The flags give one entry for the whole list, however many segments differ.
        if (differingTotal)
            fail(h, ok, "segment", "DMSegment has a different part total than the first segment.");
        if (nonConsecutive) fail(h, ok, "segment", "DMSegment has a non consecutive part number.");
    }
    if (p == UkDppHd) {
        const std::uint16_t q = info.m_totalNumberOfParts;
        const std::uint64_t d = info.m_totalProgrammeDuration;
        if (segments != q)
            fail(h, ok, "segmentation",
                 "Segmentation DMSegments does not match the UKDPP total number of parts.");
        // With equal totals the segments must cover the whole programme: for q = 3 the parts start
        // at 1, end at 3, and their durations add up to exactly d.
        if (q == firstTotal) {
            if (sum != d)
                fail(h, ok, "segmentation",
                     "DM total programme duration does not match sum of durations of DM programme "
                     "parts.");
            if (firstPart != 1)
                fail(h, ok, "segmentation", "First DMSegment must have a part number of 1.");
            if (latestPart != firstTotal)
                fail(h, ok, "segmentation",
                     "Last DMSegment must have a part number equal to total nr of parts.");
        } else if (q < firstTotal) {
            // With fewer parts than part_total, the segments must cover less than the programme.
            // For a sum of 50000, d = 50001 passes and d = 50000 fails.
            if (!(d > sum))
                fail(h, ok, "segmentation",
                     "DM total programme duration is not higher than the sum of durations of DM "
                     "programme parts.");
            // The number is unsigned, so 0 is the one value below the allowed range of 1 to
            // firstTotal.
            if (firstPart == 0)
                fail(h, ok, "segmentation",
                     "First DMSegment must have a part number equal or higher than 1.");
            if (latestPart > firstTotal)
                fail(h, ok, "segmentation",
                     "Last DMSegment must have a part number smaller or equal to total nr of "
                     "parts.");
        } else {
            // Reached when the UK DPP total exceeds part_total, for example 5 against 4.
            fail(h, ok, "segmentation", "File is not correct.");
        }
        const std::string& lineUp = info.m_lineUpStart;
        const std::string& ident = info.m_identClockStart;
        // Applies only when the list starts at part 1: 09:58:00:00 passes and 10:58:00:00 fails.
        if (firstPart == 1 && !lineUp.empty() && lineUp.compare(0, 2, "09") != 0)
            fail(h, ok, "line_up_start",
                 "First file in the programme line up must begin at 09:xx:xx:xx.");
        Node* tc = child(info.m_document, "/bmx/clip/start_timecodes/material");
        const std::string material = tc ? tc->innerText() : "";
        // The empty test must come first, because tail throws on a text shorter than two
        // characters. 09:59:30:00 gives :59:30:00, so the hour plays no part in choosing the
        // branch.
        if (!lineUp.empty() && tail(lineUp) == ":59:30:00") {
            if (lineUp != material)
                fail(h, ok, "line_up_start", "Line Up must begin at the start of the file.");
            if (!ident.empty() && tail(ident) != ":59:50:00")
                fail(h, ok, "ident_clock_start", "Ident clock start must be xx:59:50:00.");
            if (tail(firstSom) != ":00:00:00")
                fail(h, ok, "som", "Start of media of first segment must be xx:00:00:00.");
        } else if (!lineUp.empty() && tail(lineUp) == ":58:00:00") {
            // String order equals time order while every field has two digits. A line-up of
            // 09:58:00:00 passes with material at 09:57:30:00 and fails with material at
            // 09:59:00:00.
            if (lineUp < material) fail(h, ok, "line_up_start", "Line Up Start must be 0 or more.");
            if (!ident.empty() && tail(ident) != ":59:30:00")
                fail(h, ok, "ident_clock_start", "Ident clock start must be xx:59:30:00.");
            if (tail(firstSom) != ":00:00:00")
                fail(h, ok, "som", "Start of media of first segment must be xx:00:00:00.");
        } else {
            // An empty line-up also ends here, since both branches above require text, so a UK DPP
            // HD file without one fails.
            fail(h, ok, "line_up_start", "File is not correct.");
        }
    }
    return ok;
}

// The set merges repeated identifiers. UK DPP SD and HD need just one label of any kind, while the
// two X profiles also look for particular ones, compared exactly and with case.
bool MxfInfo::checkDocumentLabels(MxfInfo&, Node* ids, std::uint32_t p, Handler& h) {
    std::set<std::string> labels;
    for (Node* n : elementChildren(ids, "spec_identifier")) labels.insert(n->innerText());
    if (labels.empty()) {
        writeEntry(h, "spec_identifiers",
                   "Document identification must contain 1 or more identifications.");
        return false;
    }
    bool ok = true;
    // The required labels differ only in their last eight digits, which are appended to this
    // common start.
    const std::string ul = "urn:smpte:ul:060e2b34.04010101.0d010801.";
    if (p == As11X2) {
        // Both labels are needed, and each missing one gets its own entry.
        if (!labels.count(ul + "05010000"))
            fail(h, ok, "spec_identifier",
                 "Document identifier label must be Blocks File Format "
                 "0(060e2b34.04010101.0d010801.05010000).");
        if (!labels.count(ul + "05030000"))
            fail(h, ok, "spec_identifier",
                 "Document identifier label must be Blocks File Format "
                 "2(060e2b34.04010101.0d010801.05030000).");
    } else if (p == As11X9 && !labels.count(ul + "05090000")) {
        fail(h, ok, "spec_identifier",
             "Document identifier label must be Blocks File Format "
             "X9(060e2b34.04010101.0d010801.05090000).");
    }
    return ok;
}

// Judges the text object that findTextObjectByScheme picks and validates the extracted text it
// points to. The UK DPP profiles return true before any of this.
bool MxfInfo::checkTextObjects(MxfInfo& info, Node* texts, std::uint32_t p, Handler& h) {
    static const std::string schemaPath =
        core::Paths::instance().root() + "mxf/schemas/AS11/DM_Programmes.xsd";
    std::vector<Node*> objects;
    for (Node* n = texts->firstChild(); n; n = n->nextSibling())
        if (n->nodeType() != Node::TEXT_NODE && Poco::icompare(n->nodeName(), "text_object") == 0)
            objects.push_back(n);
    if (p == UkDppSd || p == UkDppHd) return true;
    Node* dpp = findTextObjectByScheme(objects);
    if (!dpp) {
        writeEntry(h, "scheme_id",
                   "Text-based Metadata Payload Scheme ID must exist and be "
                   "060e2b34.04010101.0d010801.04010000.");
        // The entry is written for both remaining profiles, but a missing object fails only AS11
        // X2; AS11 X9 still passes.
        return p == As11X9;
    }
    bool ok = true;
    // All three lookups run before any value is judged, so each absent element is reported in the
    // same pass.
    Node* mime = requireElement(dpp, "mime_type", "Text MIME type must be present.", h, ok);
    Node* encoding = requireElement(dpp, "encoding", "Text encoding must be present.", h, ok);
    Node* index = requireElement(dpp, "component_index", "Component index must be present.", h, ok);
    if (mime && !textIs(mime, "application/xml"))
        fail(h, ok, "mime_type", "Text-Based DM Framework MIME type must be application/xml.");
    if (encoding && !textIs(encoding, "UTF8"))
        fail(h, ok, "encoding", "Text-Based DM Framework must use UTF8 encoding.");
    if (index) {
        // The index is a position in m_embedded, as filled by readTextOut. With two texts, 0 and 1
        // are found and 2 is reported.
        const auto i = static_cast<std::uint32_t>(std::stoul(index->innerText()));
        if (i >= info.m_embedded.size()) {
            fail(h, ok, "component_index", "Component index not found.");
        } else {
            QXmlSchema schema;
            if (schema.load(QUrl::fromLocalFile(QString::fromStdString(schemaPath))) &&
                schema.isValid()) {
                QXmlSchemaValidator validator(schema);
                const std::string& text = info.m_embedded[i];
                if (!validator.validate(QByteArray(text.data(), static_cast<int>(text.size())),
                                        QUrl()))
                    fail(h, ok, "dm_framework_schema", "Schema validation failed.");
            } else {
                // A schema that does not load is only logged. ok keeps its value, so the file is
                // not failed for it.
                Poco::Logger& log = projects::applicationLogger();
                SARNEL_LOG(log, warning, "MxfInfo",
                           "AS-11 schema not loaded: [" + schemaPath + "].");
            }
        }
    }
    return ok;
}

}  // namespace sarnel::inspection
