/*
 * Small helpers that look up nodes in an XML report, test their text or value attribute, and write
 * a JSON entry for each breach. Lookups pass null through, so callers can chain them and test once
 * at the end. The helpers that take ok only ever clear it, which lets one flag gather the outcome
 * of many checks. Numeric tests read the value attribute and throw when it holds no number;
 * callers must be ready to catch that.
 */
#include "MxfElementChecks.h"

#include <Poco/DOM/Element.h>
#include <Poco/String.h>

#include <algorithm>
#include <stdexcept>

namespace sarnel::inspection {

namespace {
const std::string kDppScheme = "urn:smpte:ul:060e2b34.04010101.0d010801.04010000";

// Code points of a UTF-8 text; malformed text raises the same error as the standard converter.
std::size_t codePoints(const std::string& s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte in lead position gets 0 and is refused below.
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // The length test also keeps the loop below from reading past the end when the last
        // sequence is cut short.
        if (n == 0 || i + n > s.size()) throw std::range_error("bad conversion");
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                throw std::range_error("bad conversion");
        i += n;
        ++count;
    }
    return count;
}

// present tells a missing attribute from an empty one, since both return an empty string.
std::string valueAttribute(Node* element, bool& present) {
    Node* v = element ? element->getNodeByPath("[@value]") : nullptr;
    present = v != nullptr;
    return v ? v->innerText() : std::string();
}
}  // namespace

void writeEntry(Poco::JSON::Handler& handler, const std::string& key, const std::string& message) {
    handler.key(key);
    handler.value(message);
}

Node* child(Node* node, const std::string& path) {
    return node ? node->getNodeByPath(path) : nullptr;
}

// False for null, so a negated call also catches a missing node.
bool textIs(Node* node, const std::string& literal) {
    return node && Poco::icompare(node->innerText(), literal) == 0;
}

std::vector<Node*> elementChildren(Node* node, const std::string& name) {
    std::vector<Node*> out;
    if (!node) return out;
    for (Node* c = node->firstChild(); c; c = c->nextSibling())
        if (c->nodeType() == Node::ELEMENT_NODE &&
            (name.empty() || Poco::icompare(c->nodeName(), name) == 0))
            out.push_back(c);
    return out;
}

std::vector<std::string> splitTrim(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With <= a trailing separator gives one last empty piece, which is dropped like the others:
    // "16 / 9" gives {"16", "9"}, and "16/" gives {"16"}.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string piece = Poco::trim(text.substr(start, end - start));
        if (!piece.empty()) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

Node* requireElement(Node* node, const std::string& path, const std::string& message,
                     Poco::JSON::Handler& handler, bool& ok) {
    Node* found = child(node, path);
    if (!found) {
        writeEntry(handler, path, message);
        ok = false;
    }
    return found;
}

// Tests only the length, in bytes; a null element passes, since its absence is for requireElement
// to report.
void checkLanguageCode(Node* element, const std::string& key, Poco::JSON::Handler& handler,
                       bool& ok) {
    if (element && element->innerText().size() != 3) {
        writeEntry(handler, key, "Element must have a valid language code.");
        ok = false;
    }
}

void checkUnicodeLength(std::size_t maximum, Node* element, const std::string& key,
                        Poco::JSON::Handler& handler, bool& ok, bool notEmpty) {
    if (!element) return;
    const std::string text = element->innerText();
    if (codePoints(text) > maximum) {
        writeEntry(
            handler, key,
            "Element must not have more than " + std::to_string(maximum) + " Unicode code points.");
        ok = false;
    }
    if (notEmpty && text.empty()) {
        writeEntry(handler, key, "Element must not be empty.");
        ok = false;
    }
}

// Both bounds are included, and the maximum comes first in the argument list.
bool valueInRange(Node* element, std::int32_t maximum, std::int32_t minimum) {
    bool present = false;
    std::string v = valueAttribute(element, present);
    if (!present) return false;
    const int n = std::stoi(v);
    return n >= minimum && n <= maximum;
}

bool valueInList(Node* element, const std::vector<std::int32_t>& list) {
    bool present = false;
    std::string v = valueAttribute(element, present);
    if (!present) return false;
    return std::find(list.begin(), list.end(), std::stoi(v)) != list.end();
}

// Returns the first match in list order, or null when none carries the scheme.
Node* findTextObjectByScheme(const std::vector<Node*>& textObjects) {
    for (Node* t : textObjects)
        if (textIs(child(t, "/scheme_id"), kDppScheme)) return t;
    return nullptr;
}

}  // namespace sarnel::inspection
