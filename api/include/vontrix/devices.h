// Device lists of the machine: the OpenCL platforms a GPU scan finds. A scan runs the worker
// program once in a free project slot and waits for it.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"

VONTRIX_EXTERN_C_BEGIN

// Runs a GPU-scan worker in a free slot (waiting at most 300 s) and copies the list it stored
// to `list` (all zero when it stored none). Results 0; 2 when no slot is free; 4 or 15 when
// the worker cannot be started.
VONTRIX_EXPORT int32_t Vontrix_ScanForGpuDevices(VontrixGpuDeviceList* list);

// The worker's side of the scan: stores the 516-byte list in the key's slot. Results 0, 14.
VONTRIX_EXPORT int32_t Vontrix_SetGpuDeviceList(const char* key, const VontrixGpuDeviceList* list);

VONTRIX_EXTERN_C_END
