// The package summary the service works out itself from an IMF package's XML documents: how
// many packing lists, compositions and output profile lists it has, whether they reference every
// track file, and which IMF application the compositions declare.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>

#include <string>
#include <vector>

#include "inspection/ImfHelper.h"

namespace sarnel::inspection {

struct ImfPackageSummary {
    unsigned pkl = 0;
    unsigned cpl = 0;
    unsigned opl = 0;
    unsigned assetMap = 0;  // 0 or 1
    unsigned volIndex = 0;  // 0 or 1
    bool pklRefAll = false;
    bool cplRefAll = false;
    // Empty, "Application2", "Application2Ex", "TSP-2121-1-2018" or "MIXED".
    std::string applicationId;
};

// The package's track files: every asset that is not one of its index or playlist documents.
std::vector<ImfAsset> imfTrackFiles(const std::vector<ImfAsset>& assets);

// The DOM of an XML file, without document type or outside entities; null when the file cannot
// be opened. Throws Poco exceptions on a file that does not parse.
Poco::AutoPtr<Poco::XML::Document> parseImfDocument(const std::string& path);

// True when the packing list's AssetList holds the id of every track file.
bool pklReferencesAll(const std::string& path, const std::vector<ImfAsset>& trackFiles);
// True when the first segment with a sequence list references every track file.
bool cplReferencesAll(const std::string& path, const std::vector<ImfAsset>& trackFiles);
// Folds the composition's ApplicationIdentification into the summary ("MIXED" on a second one).
void readApplicationId(const std::string& path, ImfPackageSummary& summary);

}  // namespace sarnel::inspection
