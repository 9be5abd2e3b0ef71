// One MXF file's report from the MXF dump tool, kept as text and as a parsed document, with
// the text-based metadata objects the tool extracted; writes the "MxfInfo" document and the
// "Validation" document of the four delivery profiles.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/JSON/Handler.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sarnel::inspection {

// The delivery profiles every rule is judged against.
enum As11Profile : std::uint32_t { UkDppSd = 0, UkDppHd = 1, As11X9 = 2, As11X2 = 3 };

class MxfInfo {
  public:
    using Handler = Poco::JSON::Handler;
    using Node = Poco::XML::Node;
    using RuleSet = bool (*)(MxfInfo&, std::uint32_t, Handler&);
    using ModeRuleSet = bool (*)(MxfInfo&, std::uint32_t, std::uint32_t, Handler&);

    // True when the last path component's extension is "mxf" in any case.
    static bool isMxf(const std::string& path);
    // Runs the dump tool on the file and keeps its report; failures are logged, never thrown.
    void run(const std::string& file);
    // Keeps a report text and parses it (throws Poco's parse errors); run uses it.
    void parseReport(const std::string& xml);
    void readTextOut(const std::string& folder);
    static std::int32_t textOutIndex(const std::string& name);

    void writeInfo(Handler& handler) const;
    void writeValidation(Handler& handler);
    static void writeRuleSet(const std::string& name, Handler& handler, MxfInfo& info, RuleSet set,
                             std::uint32_t profile);
    static void writeRuleSet(const std::string& name, Handler& handler, MxfInfo& info,
                             ModeRuleSet set, std::uint32_t profile, std::uint32_t mode);

    // Rule sets and the rules they are made of.
    static bool checkCore(MxfInfo& info, std::uint32_t profile, Handler& handler);
    static bool checkFile(Node* file, std::uint32_t profile, Handler& handler);
    static bool checkTracks(MxfInfo& info, std::uint32_t profile, std::uint32_t mode,
                            Handler& handler);
    static bool checkAudioTrackNumbers(std::uint32_t profile, std::uint8_t count,
                                       std::int32_t lowest, std::int32_t highest, Handler& handler);
    static bool checkSoundTrack(Node* track, std::uint32_t profile, Handler& handler);
    static bool checkPictureTrack(Node* track, std::uint32_t profile, Handler& handler);
    static bool checkDescriptive(MxfInfo& info, std::uint32_t profile, Handler& handler);
    static bool checkAs11Core(MxfInfo& info, Node* core, std::uint32_t profile, Handler& handler);
    static bool checkUkDpp(MxfInfo& info, Node* ukDpp, std::uint32_t profile, Handler& handler);
    static bool checkSegmentation(MxfInfo& info, Node* segmentation, std::uint32_t profile,
                                  Handler& handler);
    static bool checkDocumentLabels(MxfInfo& info, Node* documentLabels, std::uint32_t profile,
                                    Handler& handler);
    static bool checkTextObjects(MxfInfo& info, Node* textObjects, std::uint32_t profile,
                                 Handler& handler);

    // Read-only views for callers and tests.
    const std::string& xml() const { return m_xml; }
    const Poco::XML::Document* document() const { return m_document.get(); }
    const std::vector<std::string>& embedded() const { return m_embedded; }
    std::uint64_t fileSize() const { return m_fileSize; }
    void setFileSize(std::uint64_t size) { m_fileSize = size; }
    void addEmbedded(std::string text) { m_embedded.push_back(std::move(text)); }
    std::uint8_t audioTrackCount() const { return m_audioTrackCount; }

  private:
    std::string m_xml;                              // the tool's standard output
    Poco::AutoPtr<Poco::XML::Document> m_document;  // the report parsed; null when none
    std::vector<std::string> m_embedded;            // text-out files, in sorted name order
    std::uint64_t m_fileSize = 0;                   // bytes of the MXF file
    std::uint8_t m_audioTrackCount = 0;             // Sound tracks of the latest track walk
    Node* m_audioTrackLayout = nullptr;             // core framework's audio_track_layout
    std::uint16_t m_totalNumberOfParts = 0;         // UK DPP total_number_of_parts
    std::uint64_t m_totalProgrammeDuration = 0;     // UK DPP total_programme_duration count
    std::string m_lineUpStart;                      // UK DPP line_up_start
    std::string m_identClockStart;                  // UK DPP ident_clock_start
};

// The text as valid UTF-8: UTF-16 with a byte-order mark converted, bad bytes replaced by
// U+FFFD; `replaced` tells whether anything was.
std::string validUtf8(const std::string& text, bool* replaced);

}  // namespace sarnel::inspection
