// Reading the XML documents of S3 and STS replies (Poco's DOM, no DTD or external entities).
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <string>
#include <vector>

namespace sarnel::cloud::xml {

// The parsed document, or null when the text is no XML.
Poco::AutoPtr<Poco::XML::Document> parse(const std::string& text);
// Child elements by local name (namespaces ignored).
std::vector<Poco::XML::Element*> children(const Poco::XML::Node* parent, const std::string& name);
Poco::XML::Element* child(const Poco::XML::Node* parent, const std::string& name);
// The text of the first child element of that name, or "".
std::string childText(const Poco::XML::Node* parent, const std::string& name);
// The first element of that name at any depth below the node, or null.
Poco::XML::Element* find(const Poco::XML::Node* node, const std::string& name);

}  // namespace sarnel::cloud::xml
