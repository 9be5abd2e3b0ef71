// A small indenting XML writer: elements, attributes and escaped UTF-8 text.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace mxf {

// Streams indented XML to an output it holds by reference, so that stream must outlive the writer.
// Opening an element pushes its name on a stack; closing pops it, and the stack depth sets the
// indentation. Text elements leave the stack alone. Values are escaped, but names are written as
// given, so callers must pass valid XML names.
class XmlWriter {
  public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    explicit XmlWriter(std::ostream& out) : m_out(out) {
        m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    }
    void open(const std::string& name, const Attributes& attrs = {}) {
        indent();
        m_out << '<' << name;
        attributes(attrs);
        m_out << ">\n";
        m_stack.push_back(name);
    }
    void close() {
        // Copied because pop_back destroys the stored string. Needs an open element: back() on an
        // empty vector is undefined.
        std::string name = m_stack.back();
        m_stack.pop_back();
        // Indents after the pop, so the end tag lines up with its start tag: with two elements
        // open, both get 2 spaces.
        indent();
        m_out << "</" << name << ">\n";
    }
    void closeAll() {
        while (!m_stack.empty()) close();
    }
    void text(const std::string& name, const std::string& value, const Attributes& attrs = {}) {
        indent();
        m_out << '<' << name;
        attributes(attrs);
        m_out << '>' << escape(value) << "</" << name << ">\n";
    }
    // An enumeration: <name value="N">Name</name>
    void enumeration(const std::string& name, long long value, const std::string& label) {
        text(name, label, {{"value", std::to_string(value)}});
    }

    static std::string escape(const std::string& s) {
        std::string out;
        // Unsigned, so that UTF-8 bytes from 0x80 up never compare as negative and fall below
        // 0x20; they pass through unchanged.
        for (unsigned char c : s) {
            switch (c) {
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '&':
                    out += "&amp;";
                    break;
                // Needed for attribute values, which are written between double quotes.
                case '"':
                    out += "&quot;";
                    break;
                default:
                    // control characters are not allowed in XML 1.0 text
                    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                        out += "&#xfffd;";
                    else
                        out += static_cast<char>(c);
            }
        }
        return out;
    }

  private:
    void indent() { m_out << std::string(m_stack.size() * 2, ' '); }
    void attributes(const Attributes& attrs) {
        for (auto& [k, v] : attrs) m_out << ' ' << k << "=\"" << escape(v) << '"';
    }
    std::ostream& m_out;
    std::vector<std::string> m_stack;
};

}  // namespace mxf
