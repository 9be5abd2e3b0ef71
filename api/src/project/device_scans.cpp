// Device scans: a worker run in a free slot lists what the machine has and stores it there.
#include <cstring>

#include "platform/Process.h"
#include "project/project_table.h"
#include "project/worker_process.h"
#include "ring/WaitSetting.h"
#include "vontrix/devices.h"
#include "vontrix/strings.h"

using namespace vontrix::project;

namespace {

// How long a scan waits for its worker: 300 s, or VONTRIX_SCAN_WAIT_MS.
int64_t scanWaitMs() { return vontrix::ring::waitSettingMs("VONTRIX_SCAN_WAIT_MS", kProbeWaitMs); }

// Runs the worker in scan mode in a slot held for the scan (use count 1, so no project or
// other scan takes it meanwhile), then copies the list out with copy(slot) and frees the slot.
// A worker still running after the wait is ended: it must not write into a slot given out
// again.
template <typename Copy>
int32_t runScan(uint32_t mode, Copy copy) {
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
        s.analysis_mode = mode;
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
    vontrix::platform::waitForExit(worker, scanWaitMs());
    vontrix::platform::terminateProcess(worker);
    TableLock lock;
    if (!vontrix::table::slotStillHolds(index, generation, key.c_str())) return VONTRIX_RESULT_OK;
    copy(slot(index));
    freeSlot(index);
    return VONTRIX_RESULT_OK;
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_ScanForGpuDevices(VontrixGpuDeviceList* list) {
    if (list) std::memset(list, 0, sizeof *list);
    return runScan(SCAN_GPU_DEVICES, [list](const VontrixProjectSlot& s) {
        if (list) *list = s.gpu_devices;
    });
}

VONTRIX_EXPORT int32_t Vontrix_ScanForDekTecDevices(VontrixDekTecDeviceList* list) {
    if (list) std::memset(list, 0, sizeof *list);
    return runScan(SCAN_DEKTEC_DEVICES, [list](const VontrixProjectSlot& s) {
        if (list) std::memcpy(list, s.dektec_devices, sizeof *list);
    });
}

VONTRIX_EXPORT int32_t Vontrix_SetGpuDeviceList(const char* key, const VontrixGpuDeviceList* list) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (list) slot(i).gpu_devices = *list;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetDekTecDevices(const char* key,
                                                const VontrixDekTecDeviceList* list) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (list) std::memcpy(slot(i).dektec_devices, list, sizeof *list);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetDekTecAsiFormatFound(const char* key) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // Non-zero while a worker runs: the format probe stops waiting once it is set.
    slot(i).asi_format_found = slot(i).process_handle;
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
