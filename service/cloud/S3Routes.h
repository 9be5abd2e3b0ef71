// Dispatcher handlers of the file actions that serve their S3 side only: a request on the file
// system is answered as an action not available here.
#pragma once

#include "core/Response.h"

namespace sarnel::core {
class Request;
}

namespace sarnel::cloud {

core::ResponsePtr s3OnlyGetFile(core::Request& request);
core::ResponsePtr s3OnlyGetFileReady(core::Request& request);
core::ResponsePtr s3OnlyListFiles(core::Request& request);
core::ResponsePtr s3OnlyCopyFile(core::Request& request);
core::ResponsePtr s3OnlyMoveFile(core::Request& request);
core::ResponsePtr s3OnlyCreateDirectory(core::Request& request);

}  // namespace sarnel::cloud
