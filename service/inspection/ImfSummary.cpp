/*
 * Reads the package's XML documents to find out whether they refer to its track files and which
 * application they declare. packageSummary drives the work: it gets the typed asset list, picks
 * the track files from it and passes each packing list and composition to the readers below.
 * Readers that take a path parse the file themselves, and the composition ones then use the
 * overloads for a parsed document. A file that cannot be opened gives a null document, which
 * counts as not referring to all tracks, while malformed XML throws and ends the whole summary.
 */
#include "inspection/ImfSummary.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>

namespace sarnel::inspection {

namespace {

namespace fs = std::filesystem;
using Poco::XML::Node;

// Compared exactly, letter case included, with the type the analyser gives an asset.
const char* const kPackingList = "PackingList";
const char* const kComposition = "Composition";
const char* const kOutputProfileList = "OutputProfileList";

// Application identifications as SMPTE ST 2067-20, ST 2067-21 and DPP TSP 2121-1 publish them.
const struct {
    const char* uri;
    const char* name;
} kApplications[] = {
    {"http://www.smpte-ra.org/schemas/2067-20/2013", "Application2"},
    {"http://www.smpte-ra.org/schemas/2067-20/2016", "Application2"},
    {"http://www.smpte-ra.org/schemas/2067-21/2014", "Application2Ex"},
    {"http://www.smpte-ra.org/schemas/2067-21/2016", "Application2Ex"},
    {"http://www.digitalproductionpartnership.co.uk/schema/imf/TSP2121-1/2018", "TSP-2121-1-2018"},
};

bool isElement(const Node* node) { return node->nodeType() == Node::ELEMENT_NODE; }

// The element at the path below `node`: each step takes the first child of that exact name that
// lets the rest of the path match.
Node* findPath(Node* node, const std::vector<std::string>& steps, size_t step) {
    // Goes back when a branch fails: if the first "Segment" has no "SequenceList", the next
    // "Segment" is tried. nodeName() includes a namespace prefix, so the steps match just elements
    // written without one.
    if (step == steps.size()) return node;
    for (Node* child = node->firstChild(); child; child = child->nextSibling()) {
        if (!isElement(child) || child->nodeName() != steps[step]) continue;
        if (Node* found = findPath(child, steps, step + 1)) return found;
    }
    return nullptr;
}

Node* findPath(Poco::AutoPtr<Poco::XML::Document>& doc, std::initializer_list<std::string> steps) {
    // A null document gives a null node, so the readers need one check for both an unreadable file
    // and a missing element.
    return doc ? findPath(doc.get(), std::vector<std::string>(steps), 0) : nullptr;
}

Node* firstChild(Node* node, const std::string& name) { return findPath(node, {name}, 0); }

// Ids compare without "urn:uuid:" and ignoring case.
std::string normalId(const std::string& text) {
    // Lower case comes first so that "URN:UUID:" is removed as well; 9 is the length of that
    // prefix. " urn:uuid:AB-1 " becomes "ab-1".
    std::string id = Poco::toLower(Poco::trim(text));
    for (size_t p; (p = id.find("urn:uuid:")) != std::string::npos;) id.erase(p, 9);
    return id;
}

// Children of `list` named `name` (any case), each giving the text of its child `idName`.
void collectIds(Node* list, const char* name, const char* idName, std::set<std::string>& ids) {
    for (Node* child = list->firstChild(); child; child = child->nextSibling()) {
        if (!isElement(child) || Poco::icompare(child->nodeName(), name) != 0) continue;
        // The set counts repeated references once, and an element without the id child is skipped.
        if (Node* id = firstChild(child, idName)) ids.insert(normalId(id->innerText()));
    }
}

bool referencesAll(const std::set<std::string>& ids, const std::vector<ImfAsset>& trackFiles) {
    // Fewer distinct ids than tracks cannot cover them, which saves the lookups. Extra ids do no
    // harm: ids {a, b, c} cover tracks {a, b}. Without track files the answer is true.
    if (ids.size() < trackFiles.size()) return false;
    for (const auto& track : trackFiles)
        if (!ids.count(normalId(track.id))) return false;
    return true;
}

// The composition readers on a parsed document: the package summary reads each file once.
bool cplReferencesAll(Poco::AutoPtr<Poco::XML::Document>& doc,
                      const std::vector<ImfAsset>& trackFiles) {
    Node* sequences =
        findPath(doc, {"CompositionPlaylist", "SegmentList", "Segment", "SequenceList"});
    if (!sequences) return false;
    std::set<std::string> ids;
    for (Node* sequence = sequences->firstChild(); sequence; sequence = sequence->nextSibling()) {
        // Sequences are taken whatever their element name, since image, audio and other kinds are
        // named differently. Their ids go into one set, so a track may be used by just one of
        // them.
        if (!isElement(sequence)) continue;
        if (Node* resources = firstChild(sequence, "ResourceList"))
            collectIds(resources, "Resource", "TrackFileId", ids);
    }
    return referencesAll(ids, trackFiles);
}

void readApplicationId(Poco::AutoPtr<Poco::XML::Document>& doc, ImfPackageSummary& summary) {
    Node* properties = findPath(doc, {"CompositionPlaylist", "ExtensionProperties"});
    if (!properties) return;
    Node* identification = nullptr;
    for (Node* c = properties->firstChild(); c && !identification; c = c->nextSibling())
        if (isElement(c) && Poco::icompare(c->nodeName(), "ApplicationIdentification") == 0)
            identification = c;
    if (!identification) return;
    // After "Application2", a composition with "Application2Ex" differs from the old value and
    // gives "MIXED"; a later known application differs from "MIXED" and sets it again. The 2013
    // and 2016 forms share a name and so do not mix. An unknown identification leaves the value as
    // it was.
    const std::string old = summary.applicationId;
    const std::string text = Poco::trim(identification->innerText());
    for (const auto& app : kApplications)
        if (text == app.uri) summary.applicationId = app.name;
    if (!old.empty() && old != summary.applicationId) summary.applicationId = "MIXED";
}

}  // namespace

std::vector<ImfAsset> imfTrackFiles(const std::vector<ImfAsset>& assets) {
    std::vector<ImfAsset> tracks;
    // Tracks are found by exclusion, so an asset of an unknown type counts as one. The list must
    // have been fetched with types: with empty ones the index files and documents would count as
    // tracks too.
    for (const auto& a : assets)
        if (a.type != kPackingList && a.type != kComposition && a.type != kOutputProfileList &&
            a.type != "asset" && a.type != "volumeindex")
            tracks.push_back(a);
    return tracks;
}

Poco::AutoPtr<Poco::XML::Document> parseImfDocument(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    // A file that cannot be opened is reported as null, unlike one that does not parse, for which
    // parse() throws. The returned pointer owns the document.
    if (!in) return nullptr;
    Poco::XML::InputSource source(in);
    Poco::XML::DOMParser parser;
    // Only the file itself is read: no document type, no outside entities.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    return parser.parse(&source);
}

bool pklReferencesAll(const std::string& path, const std::vector<ImfAsset>& trackFiles) {
    auto doc = parseImfDocument(path);
    Node* list = findPath(doc, {"PackingList", "AssetList"});
    if (!list) return false;
    std::set<std::string> ids;
    collectIds(list, "Asset", "Id", ids);
    return referencesAll(ids, trackFiles);
}

bool cplReferencesAll(const std::string& path, const std::vector<ImfAsset>& trackFiles) {
    auto doc = parseImfDocument(path);
    return cplReferencesAll(doc, trackFiles);
}

void readApplicationId(const std::string& path, ImfPackageSummary& summary) {
    if (summary.applicationId == "MIXED") return;  // a mixed package stays mixed: no need to read
    auto doc = parseImfDocument(path);
    readApplicationId(doc, summary);
}

ImfPackageSummary ImfHelper::packageSummary(const std::string& folder) const {
    ImfPackageSummary summary;
    // Without an asset map the folder is no package: the summary keeps its defaults and the
    // analyser is not called.
    if (entryIgnoringCase(folder, "ASSETMAP.xml").empty()) return summary;
    summary.assetMap = 1;
    summary.volIndex = entryIgnoringCase(folder, "VOLINDEX.xml").empty() ? 0 : 1;
    bool pklAll = true;
    bool cplAll = true;
    const auto assets = packageAssets(folder, true).assets;
    const auto tracks = imfTrackFiles(assets);
    const fs::path dir = fs::u8path(folder);
    for (const auto& asset : assets) {
        const std::string path = (dir / fs::u8path(asset.path)).string();
        if (asset.type == kPackingList) {
            // The reader stands left of && so that it runs even after an earlier list fell short;
            // a later list that does not parse still throws.
            pklAll = pklReferencesAll(path, tracks) && pklAll;
            ++summary.pkl;
        } else if (asset.type == kComposition) {
            // Parsed once for both readers. A null document makes cplAll false, leaves the
            // application alone and is still counted as a composition.
            auto doc = parseImfDocument(path);
            cplAll = cplReferencesAll(doc, tracks) && cplAll;
            readApplicationId(doc, summary);
            ++summary.cpl;
        } else if (asset.type == kOutputProfileList) {
            ++summary.opl;
        }
    }
    // Set only when such a document exists; otherwise the starting value true would claim that
    // nothing at all refers to everything. With two lists of which one lacks a track, the result
    // is false.
    if (summary.pkl > 0) summary.pklRefAll = pklAll;
    if (summary.cpl > 0) summary.cplRefAll = cplAll;
    return summary;
}

}  // namespace sarnel::inspection
