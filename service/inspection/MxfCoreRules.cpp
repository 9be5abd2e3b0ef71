// The Core rule set: file, partition, index, timecode and data-rate rules.
#include "MxfElementChecks.h"
#include "MxfInfo.h"
#include "projects/Log.h"

#include <Poco/DOM/Document.h>

#include <stdexcept>

namespace sarnel::inspection {

namespace {
bool isUkDpp(std::uint32_t p) { return p == UkDppSd || p == UkDppHd; }
bool isAs11(std::uint32_t p) { return p == As11X9 || p == As11X2; }
}  // namespace

// Runs the rules on one file element without stopping at the first breach, so the entries list
// each broken rule. Text that std::stoul can't read throws out of here; checkCore catches it and
// returns false, and the entries written so far stay.
bool MxfInfo::checkFile(Node* f, std::uint32_t p, Handler& h) {
    bool ok = true;
    auto fail = [&](const std::string& key, const std::string& message) {
        writeEntry(h, key, message);
        ok = false;
    };
    Node* version = child(f, "mxf_version");
    // Both stay 0 when the version is missing or malformed, so the version test further down then
    // writes a second entry under the same key.
    std::uint32_t major = 0, minor = 0;
    if (!version) {
        fail("mxf_version", "MXF version number must be present.");
    } else {
        // splitTrim drops empty pieces: "1.3" gives {"1", "3"}, while "1." gives one piece and
        // counts as a format error.
        auto parts = splitTrim(version->innerText(), '.');
        if (parts.size() != 2) {
            fail("mxf_version", "MXF version incorrect format.");
        } else {
            major = static_cast<std::uint32_t>(std::stoul(parts[0]));
            minor = static_cast<std::uint32_t>(std::stoul(parts[1]));
        }
    }
    Node* op = child(f, "op_label");
    if (!op) fail("op_label", "MXF op label must be present.");
    Node* frameWrapped = child(f, "frame_wrapped");
    if (!frameWrapped) fail("frame_wrapped", "Frame wrapped element must be present.");
    Node* indexBefore = child(f, "index_before_essence");
    if (!indexBefore) fail("index_before_essence", "Index before essence must be present.");
    Node* partitions = child(f, "/partitions");
    if (!partitions) fail("partitions", "Partitions must be present in a MXF file.");

    std::uint32_t bodyPartitions = 0;
    bool footer = false;
    // With no partitions element the list is empty and the loop doesn't run; that absence has its
    // own entry already.
    for (Node* part : elementChildren(partitions)) {
        Node* type = child(part, "/type");
        if (!type) continue;
        // state, kag and body_sid are always written by the tool; a missing one fails its rule
        if (textIs(type, "header") && !textIs(child(part, "/state"), "ClosedComplete"))
            fail("partition_state", "Header partition is not ClosedComplete.");
        // Outside UkDppSd the grid of 1 is asked of each partition that has a type; UkDppSd asks
        // for 512, and only where the body SID is not 0.
        if (p != UkDppSd && !textIs(child(part, "/kag"), "1"))
            fail("partition_kag", "KLV alignment grid must be 1.");
        // textIs is false for a null node, so a partition without body_sid is counted here as if
        // its SID were non-zero.
        if (!textIs(child(part, "/body_sid"), "0")) {
            ++bodyPartitions;
            if (p == UkDppSd && !textIs(child(part, "/kag"), "512"))
                fail("partition_kag", "KLV alignment grid must be 512.");
        }
        if (textIs(type, "footer")) footer = true;
    }
    // Skipped without a partitions element, which would otherwise be reported twice for one cause.
    if (partitions && isUkDpp(p) && !footer)
        fail("footer_partition", "Footer partition not found.");
    // Accepts 1.2 and 1.3 only.
    if (major != 1 || (minor != 2 && minor != 3)) fail("mxf_version", "MXF version invalid.");
    if (op && !textIs(op, "OP1A")) fail("op_label", "MXF must be OP1A.");
    if (frameWrapped && !textIs(frameWrapped, "true"))
        fail("frame_wrapped", "MXF must be frame wrapped.");
    // The three attribute rules apply only when the attribute exists; an absent one writes no
    // entry. The first two must read "false", multi_track must read "true".
    if (Node* a = child(f, "/op_label[@external_essence]"); a && !textIs(a, "false"))
        fail("external_essence", "MXF must not have external essence.");
    if (Node* a = child(f, "/op_label[@non_stream]"); a && !textIs(a, "false"))
        fail("non_stream", "MXF must be streamable.");
    if (Node* a = child(f, "/op_label[@multi_track]"); a && !textIs(a, "true"))
        fail("multi_track", "MXF must have multiple tracks.");
    if (isUkDpp(p) && indexBefore && !textIs(indexBefore, "true"))
        fail("index_before_essence",
             "The file shall contain a complete Index Table before the Essence.");
    if (isUkDpp(p) && bodyPartitions > 1)
        fail("essence_partitions", "Only one partition allowed to have Body SID != 0.");
    if (p != UkDppSd) {
        Node* rip = child(f, "rip_present");
        if (!rip) fail("rip_present", "RIP must be present.");
        if (rip && !textIs(rip, "true")) fail("rip_present", "Random Index Pack must be present.");
    }
    // recommendations of the AS-11 shims: written, never failing
    if (isAs11(p) && bodyPartitions == 1 && indexBefore && !textIs(indexBefore, "true"))
        writeEntry(h, "index_before_essence",
                   "The file should contain a complete Index Table before the Essence.");
    if (isAs11(p) && bodyPartitions > 1)
        writeEntry(h, "essence_partitions",
                   "Multiple partitions allowed to have Body SID != 0 if file is VBE.");
    return ok;
}

// Runs checkFile on the single file, then the rules that concern the whole clip. For UkDppHd it
// reads m_audioTrackCount and m_fileSize from info, so both must be filled before the call. The
// handler must be inside an open object, because entries are written as key and value.
bool MxfInfo::checkCore(MxfInfo& info, std::uint32_t p, Handler& h) {
    if (!info.m_document) return false;
    Poco::Logger& log = projects::applicationLogger();
    bool ok = true;
    try {
        Node* doc = info.m_document;
        Node* files = child(doc, "/bmx/files");
        Node* size = child(files, "[@size]");
        // Anything but exactly one file ends the check with false, without an entry or a log line.
        if (!files || !size || size->innerText() != "1") return false;
        // checkFile stands left of && so that it runs even when ok is already false.
        for (Node* f : elementChildren(files)) ok = checkFile(f, p, h) && ok;
        if (child(doc, "/bmx/checks/is_complete") == nullptr ||
            child(doc, "/bmx/checks/is_complete")->innerText() != "true") {
            writeEntry(h, "check_complete",
                       "The Index Table shall index every Edit Unit of every Essence Element in "
                       "the file.");
            ok = false;
        }
        if (p != UkDppSd && !child(doc, "/bmx/clip/start_timecodes/material")) {
            writeEntry(h, "timecode",
                       "The Material Package shall contain exactly one Timecode Track.");
            ok = false;
        }
        if (p == UkDppHd) {
            Node* count = child(doc, "/bmx/clip/duration[@count]");
            Node* rate = child(doc, "/bmx/clip/edit_rate");
            // An absent rate gives an empty list, which the size test below turns into the
            // duration entry.
            auto parts = rate ? splitTrim(rate->innerText(), '/') : std::vector<std::string>{};
            // an edit rate without a usable denominator gives no duration either
            if (!count || !rate || parts.size() < 2 || std::stoull(parts[1]) == 0) {
                writeEntry(h, "duration",
                           "File does not contain duration, possible indication of invalid file.");
                ok = false;
            } else {
                const std::uint64_t frames = std::stoull(count->innerText());
                const std::uint64_t num = std::stoull(parts[0]), den = std::stoull(parts[1]);
                // Adding half the denominator rounds to the nearest whole rate: 30000/1001 gives
                // (30000 + 500) / 1001 = 30, and 25/1 gives 25.
                const auto fps = static_cast<std::uint32_t>((num + den / 2) / den);
                const float seconds = static_cast<float>(frames) / static_cast<float>(fps);
                const float bytesPerSecond = static_cast<float>(info.m_fileSize) / seconds;
                // Worked case: 1500 frames at 25 per second last 60 seconds, so a file with 4
                // audio tracks needs at least 14799000 * 60 = 887940000 bytes. Track counts other
                // than 4 and 16 have no minimum here.
                if (info.m_audioTrackCount == 4 && bytesPerSecond < 14799000.0f) {
                    writeEntry(h, "mean_data_rate",
                               "File data rate for 4 channels must be at least 14.799 MB/s.");
                    ok = false;
                } else if (info.m_audioTrackCount == 16 && bytesPerSecond < 16533000.0f) {
                    writeEntry(h, "mean_data_rate",
                               "File data rate for 16 channels must be at least 16.533 MB/s.");
                    ok = false;
                }
            }
        }
        SARNEL_LOG(
            log, information, "MxfInfo",
            "AS11 core metadata processed with result: [" + std::string(ok ? "1" : "0") + "].");
        return ok;
    } catch (const std::exception& e) {
        SARNEL_LOG(log, error, "MxfInfo",
                   std::string("AS11 core metadata failed to be processed: [") + e.what() + "].");
    } catch (...) {
        SARNEL_LOG(log, error, "MxfInfo",
                   "AS11 core metadata failed to be processed with generic error.");
    }
    // Reached only after one of the handlers above, so a check that broke off counts as failed.
    return false;
}

}  // namespace sarnel::inspection
