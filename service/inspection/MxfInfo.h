// What the MXF dump tool reports about one MXF file: its XML report (text and parsed), the
// text-based metadata objects it extracts, and the file's size; written as the "MxfInfo"
// document. The tool is the setting "MxfDumpProgram" (default <root>/mxf/mxfdump), run in
// <root>/VAPI/bin with the time limit "MxfDumpTimeoutMs" (10000); a missing tool is logged and
// leaves the document with its type only.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/JSON/Handler.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sarnel::inspection {

class MxfInfo {
  public:
    // True when the last path component's extension is "mxf" in any case.
    static bool isMxf(const std::string& path);
    // Index of a text-out file name ("metadata_<n>..."), -1 when the name is not one;
    // Poco::SyntaxException when the index is empty.
    static std::int32_t textOutIndex(const std::string& name);

    // Runs the tool on the file and keeps what it reported; failures are logged, never thrown.
    void run(const std::string& file);
    // {"type":"MxfInfo","data":report,"embedded":[{"index","data"},...]}.
    void writeInfo(Poco::JSON::Handler& handler) const;

    const std::string& xml() const { return m_xml; }
    const Poco::AutoPtr<Poco::XML::Document>& document() const { return m_document; }
    const std::vector<std::string>& embedded() const { return m_embedded; }
    std::uint64_t fileSize() const { return m_fileSize; }

  private:
    void readTextOut(const std::string& folder);

    std::string m_xml;                              // the tool's standard output
    Poco::AutoPtr<Poco::XML::Document> m_document;  // null unless the report parsed
    std::vector<std::string> m_embedded;            // text-out files in name order, UTF-8
    std::uint64_t m_fileSize = 0;
};

// The text as valid UTF-8: UTF-16 with a byte-order mark converted, bad bytes replaced by
// U+FFFD; `replaced` tells whether anything was.
std::string validUtf8(const std::string& text, bool* replaced);

}  // namespace sarnel::inspection
