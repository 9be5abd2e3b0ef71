/*
 * Parses XML replies into a Poco DOM and looks up elements by local name. parse() hands the
 * document to the caller through an AutoPtr, while the lookups return plain pointers into that
 * tree, so the document must be kept for as long as they are used. The lookups take a null node
 * and find nothing, which lets calls be chained without checks between them.
 */
#include "cloud/XmlReply.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/XML/XMLException.h>

namespace sarnel::cloud::xml {

Poco::AutoPtr<Poco::XML::Document> parse(const std::string& text) {
    if (text.empty()) return {};
    try {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
        // Drops text nodes that are only indentation between elements.
        parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, true);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        return parser.parseString(text);
    } catch (const Poco::Exception&) {
        return {};
    }
}

std::vector<Poco::XML::Element*> children(const Poco::XML::Node* parent, const std::string& name) {
    std::vector<Poco::XML::Element*> out;
    if (!parent) return out;
    for (auto* n = parent->firstChild(); n; n = n->nextSibling()) {
        if (n->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
        // A node without a local name is compared by its full node name instead.
        const std::string local = n->localName().empty() ? n->nodeName() : n->localName();
        if (local == name) out.push_back(static_cast<Poco::XML::Element*>(n));
    }
    return out;
}

Poco::XML::Element* child(const Poco::XML::Node* parent, const std::string& name) {
    auto all = children(parent, name);
    return all.empty() ? nullptr : all.front();
}

// A missing element and an empty one both give "", so use child() where the difference matters.
std::string childText(const Poco::XML::Node* parent, const std::string& name) {
    auto* e = child(parent, name);
    return e ? e->innerText() : std::string();
}

// Searches depth first in document order: an element's whole subtree is looked through before its
// next sibling, so a deep match in an earlier branch wins over a shallow one in a later branch.
Poco::XML::Element* find(const Poco::XML::Node* node, const std::string& name) {
    if (!node) return nullptr;
    for (auto* n = node->firstChild(); n; n = n->nextSibling()) {
        if (n->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
        const std::string local = n->localName().empty() ? n->nodeName() : n->localName();
        if (local == name) return static_cast<Poco::XML::Element*>(n);
        if (auto* below = find(n, name)) return below;
    }
    return nullptr;
}

}  // namespace sarnel::cloud::xml
