// The S3 branches of the file actions: each handles a request whose side lies in S3 (see
// isS3Source / isS3Destination) and answers as its file-system counterpart does.
#pragma once

#include "core/Response.h"
#include "core/ResponseGetFiles.h"

#include <functional>
#include <string>

namespace sarnel::core {
class Request;
}

namespace sarnel::cloud {

bool isS3Source(const core::Request& request);
bool isS3Destination(const core::Request& request);

// GetFile: one entry of the object (size 0 when HeadObject fails).
core::ResponsePtr s3GetFile(core::Request& request);
// GetFileReady: the entry, ready only when HeadObject finds the object.
core::ResponsePtr s3GetFileReady(core::Request& request);
// ListFiles: one prefix level, with "recursive" every level below; only file names that pass
// are listed. A failed listing of the requested prefix is an error; below it, it is logged.
core::ResponsePtr s3ListFiles(core::Request& request,
                              const std::function<bool(const std::string&)>& passes);
// CopyFile with a side in S3: a local file (already resolved, and its MIME type) is uploaded to
// the destination; copies from S3 are refused (-1).
core::ResponsePtr s3CopyFile(core::Request& request, const std::string& localSource,
                             const std::string& contentType);
// MoveFile with a side in S3: refused (-1).
core::ResponsePtr s3MoveFile(core::Request& request);
// CreateDirectory in S3: the empty object key + "/".
core::ResponsePtr s3CreateDirectory(core::Request& request);

}  // namespace sarnel::cloud
