// The IMF actions: GetImfEvents (a file's or a package's findings) and GetImfReport (a package's
// plain-text report), and the documents they write.
#pragma once

#include <Poco/JSON/Handler.h>

#include <string>

#include "core/Request.h"
#include "core/Response.h"
#include "inspection/ImfHelper.h"

namespace sarnel::inspection {

// "warnings" and "errors" of the current object, each only when not empty.
void writeImfEvents(const ImfEvents& events, Poco::JSON::Handler& json);
// The "IMF" document of one file, or nothing when the analysis gave no result.
void writeImfFileEvents(const ImfHelper& helper, const std::string& path,
                        Poco::JSON::Handler& json);
// The "IMF Package" document of a folder, or nothing when the analysis reported no file.
void writeImfPackageEvents(const ImfHelper& helper, const std::string& folder,
                           Poco::JSON::Handler& json);

// The "IMF Extra" document: the package summary, worked out before anything is written.
void writeImfPackageExtra(const ImfHelper& helper, const std::string& folder,
                          Poco::JSON::Handler& json);
// The IMF part of the file information: for a package's ASSETMAP.xml (any letter case) its
// "IMF Package" and "IMF Extra" documents, then the file's own "IMF" document. Lets exceptions
// pass, notably a summary's XML errors.
void writeImfFileInfo(const ImfHelper& helper, const std::string& path, Poco::JSON::Handler& json);

// The actions on the request's file, which the caller has already mapped to the file system.
core::ResponsePtr getImfEvents(core::Request& request, const std::string& file);
core::ResponsePtr getImfReport(core::Request& request, const std::string& file);

}  // namespace sarnel::inspection
