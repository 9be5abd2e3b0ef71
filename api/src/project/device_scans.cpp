// Device scans: a worker run in a free slot lists what the machine has and stores it there.
#include <cstring>

#include "platform/Process.h"
#include "project/project_table.h"
#include "project/worker_process.h"
#include "vontrix/devices.h"
#include "vontrix/strings.h"

using namespace vontrix::project;

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_ScanForGpuDevices(VontrixGpuDeviceList* list) {
    if (list) std::memset(list, 0, sizeof *list);
    int index = -1;
    std::string key;
    uint32_t generation = 0;
    {
        TableLock lock;
        vontrix::platform::reapChildren();
        index = takeSlot();
        if (index < 0) return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
        char guid[40] = {};
        CreateNewGUID(guid);
        key = keyText(guid);
        VontrixProjectSlot& s = slot(index);
        setKey(s.guid, key.c_str());
        s.analysis_mode = SCAN_GPU_DEVICES;
        generation = vontrix::table::slotGeneration(index);
    }
    WorkerIdentity worker;
    const int32_t rc = startConsoleProcess(key, index, &worker);
    if (rc != VONTRIX_RESULT_OK) {
        TableLock lock;
        if (vontrix::table::slotStillHolds(index, generation, key.c_str())) freeSlot(index);
        return rc;
    }
    recordWorker(slot(index), worker);
    vontrix::platform::waitForExit(worker, kProbeWaitMs);
    // A scan that outlived its wait must not write into a slot that is given out again.
    vontrix::platform::terminateProcess(worker);
    TableLock lock;
    if (!vontrix::table::slotStillHolds(index, generation, key.c_str())) return VONTRIX_RESULT_OK;
    if (list) *list = slot(index).gpu_devices;
    freeSlot(index);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetGpuDeviceList(const char* key, const VontrixGpuDeviceList* list) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (list) slot(i).gpu_devices = *list;
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
