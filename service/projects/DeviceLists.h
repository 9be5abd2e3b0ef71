// Device lists for the client: the OpenCL platforms the analysis can run on.
#pragma once

#include "core/Request.h"
#include "core/Response.h"

namespace sarnel::projects {

// GetGpuDevices: [{"id":0,"name":"..."},...]; [] when the scan fails (logged).
core::ResponsePtr getGpuDevices(core::Request& request);

}  // namespace sarnel::projects
