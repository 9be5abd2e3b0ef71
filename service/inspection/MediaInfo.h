// MediaInfo's report of one media file: the outside program `mediainfo` runs on the file, its
// XML report (the "OLDXML" form) is parsed, and the readers below turn it into one JSON object
// per track or read two values of the container-wide track.
// Settings: "MediaInfoProgram" (default "mediainfo", looked up in PATH), "MediaInfoTimeoutMs"
// (15000) and "MediaInfoFullTimeoutMs" (75000, for the full report).
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/JSON/Handler.h>

#include <string>

namespace sarnel::inspection::MediaInfo {

using Report = Poco::AutoPtr<Poco::XML::Document>;

// Runs the program on the file (a local path or a web URL); `full` asks for every property in
// every notation. False when it did not start, ran out of time, crashed or exited non-zero
// (`report` untouched); true once the output was read, with `report` null when it did not parse.
bool run(Report& report, const std::string& path, bool full);

// One object per track at the handler's current place (the caller has an array open): the
// track element's attributes, then each property with a value, as strings in report order.
void writeTracks(const Report& report, Poco::JSON::Handler& handler);
// The same objects inside an array of their own; nothing at all for a null report.
void writeTrackArray(const Report& report, Poco::JSON::Handler& handler);

// "Format_profile" and "Format_version" of the General track; empty when absent.
std::string formatProfile(const Report& report);
std::string formatVersion(const Report& report);

// Replaces a URL the program read by the name the client gave: a presigned URL carries a
// signature, and the report names what it read in several properties.
void replaceSourceName(Report& report, const std::string& url, const std::string& name);

// A path or URL as the log shows it: a URL loses its query, which may carry a signature.
std::string loggedPath(const std::string& path);

}  // namespace sarnel::inspection::MediaInfo
