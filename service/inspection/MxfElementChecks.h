// Element checks shared by the MXF rule sets: presence, language codes, lengths and the
// enumerated "value" attributes of the dump tool's report.
#pragma once

#include <Poco/DOM/Node.h>
#include <Poco/JSON/Handler.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sarnel::inspection {

using Poco::XML::Node;

// Failure entry: key and message into the open rule-set object.
void writeEntry(Poco::JSON::Handler& handler, const std::string& key, const std::string& message);

Node* requireElement(Node* node, const std::string& path, const std::string& message,
                     Poco::JSON::Handler& handler, bool& ok);
void checkLanguageCode(Node* element, const std::string& key, Poco::JSON::Handler& handler,
                       bool& ok);
void checkUnicodeLength(std::size_t maximum, Node* element, const std::string& key,
                        Poco::JSON::Handler& handler, bool& ok, bool notEmpty);
bool valueInRange(Node* element, std::int32_t maximum, std::int32_t minimum);
bool valueInList(Node* element, const std::vector<std::int32_t>& list);
Node* findTextObjectByScheme(const std::vector<Node*>& textObjects);

// Child lookup with Poco's path syntax; null when absent.
Node* child(Node* node, const std::string& path);
// Inner text compared ignoring ASCII case.
bool textIs(Node* node, const std::string& literal);
// Element children of a node, optionally only those of a name (any case).
std::vector<Node*> elementChildren(Node* node, const std::string& name = "");
// Text split at a separator, empty pieces dropped, pieces trimmed.
std::vector<std::string> splitTrim(const std::string& text, char separator);

}  // namespace sarnel::inspection
