// GetFileInfo2: everything the inspection side can say about one media file, as a JSON array
// of typed documents (image sequence, MediaInfo tracks, MXF report, Dolby Vision, sidecar, IMF).
#pragma once

#include "core/Request.h"
#include "core/Response.h"
#include "inspection/Sidecar.h"

#include <memory>
#include <string>

namespace sarnel::storage {

core::ResponsePtr getFileInfo2(core::Request& request);

// The sidecar handler for the request's "sidecar_type", or none.
std::unique_ptr<aux::Sidecar> findSidecarHandler(const std::string& typeName);

}  // namespace sarnel::storage
