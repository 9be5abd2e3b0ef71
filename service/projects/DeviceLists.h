// Device lists for the client: the DekTec SDI/ASI ports a project can take as input or play
// out on, and the OpenCL platforms the analysis can run on.
#pragma once

#include "VontrixAPI.h"
#include "core/Request.h"
#include "core/Response.h"
#include "core/ResponseGetDekTecDevices.h"

#include <string>

namespace sarnel::projects {

// GetDekTecDevices: {"inputs":[...],"outputs":[...]}; a failed scan throws VAPIException with
// its code.
core::ResponsePtr getDekTecDevices(core::Request& request);

// "ASI", "SDI", "HD-SDI" or two of them joined by "/" from a port's flags; empty without any.
std::string dekTecPortType(std::int32_t flags);

// Adds every flagged port of the list's cards, in card and port order: an input when it can
// be one (0x10), else an output, under "DekTec://<serial>:<port>".
void addDekTecPorts(const VontrixDekTecDeviceList& list, core::ResponseGetDekTecDevices& reply);

// GetGpuDevices: [{"id":0,"name":"..."},...]; [] when the scan fails (logged).
core::ResponsePtr getGpuDevices(core::Request& request);

}  // namespace sarnel::projects
