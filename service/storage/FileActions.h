// The single-file actions: GetFile, GetFilePayload, GetImageThumbnail and GetFileReady.
#pragma once

#include "core/Response.h"

#include <string>

namespace sarnel::core {
class Request;
class ResponseGetFiles;
}  // namespace sarnel::core

namespace sarnel::storage {

core::ResponsePtr getFile(core::Request& request);
core::ResponsePtr getFilePayload(core::Request& request);
core::ResponsePtr getImageThumbnail(core::Request& request);
core::ResponsePtr getFileReady(core::Request& request);

// Appends the entry of the request's file (a web URL, or a path below "repository_root") and
// returns the URL or the file-system path.
std::string resolveFile(const core::Request& request, core::ResponseGetFiles& reply);
// The MIME type name of a local file when include is set, else "". A FIFO, socket or device
// is named by its file name only, never read.
std::string mimeTypeOf(bool include, const std::string& path);
// True when the request names S3 on the side asked (source false, destination true).
bool namesS3(const core::Request& request, bool destination);
// The clear refusal of an S3 name on the local branch: an s3:// path without "repo_type" (or
// "dst_type") "s3", or an action that reads local files only. Always throws VAPIException.
[[noreturn]] void refuseS3(const core::Request& request, bool destination);

}  // namespace sarnel::storage
