// Worker processes of projects: start through the platform layer, the slot's record of the
// worker (pid and start time), liveness of the workers of a project, ending them.
#include "project/worker_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "project/project_file.h"
#include "project/project_table.h"

namespace vontrix::project {

namespace {

using table::kNoWorkerHandle;
using table::kNoWorkerId;

int32_t spawnWorker(const std::vector<std::string>& args, uint32_t priorityClass,
                    WorkerIdentity* started) {
    // The program name is appended without a separator, so install_dir has to end with one.
    std::string program = toUtf8(header().install_dir, VONTRIX_INSTALL_DIR_CHARS) + kWorkerProgram;
    WorkerIdentity id;
    switch (platform::spawnProcess(program, args, &id)) {
        case platform::SpawnResult::Started:
            break;
        case platform::SpawnResult::NotFound:
            return VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY;
        default:
            return VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS;
    }
    // Applied after the process has started, so the worker may already run for a moment at its
    // initial priority. The outcome does not affect the result.
    platform::setPriorityClass(id, priorityClass);
    if (started) *started = id;
    return VONTRIX_RESULT_OK;
}

}  // namespace

// process_handle holds the start time, not a handle. Pid and start time together identify the
// process, since the system can give a pid to another process later.
void recordWorker(VontrixProjectSlot& s, const WorkerIdentity& id) {
    s.process_handle = id.start_time;
    s.process_id = static_cast<uint32_t>(id.pid);
}

// The two empty forms differ for readers: terminateProjectWorker frees an all-ones slot at once,
// and getWorkerState counts all ones as present but zero as absent.
void forgetWorker(VontrixProjectSlot& s, bool allOnes) {
    s.process_handle = allOnes ? kNoWorkerHandle : 0;
    s.process_id = allOnes ? kNoWorkerId : 0;
}

int32_t startConsoleProcess(const std::string& key, int slotIndex, WorkerIdentity* started) {
    try {
        // Used without a slot and for projects that do not analyse video; the others take the
        // class from their settings.
        uint32_t priorityClass = VONTRIX_PRIORITY_ABOVE_NORMAL;
        if (slotIndex >= 0) {
            VontrixDecodingOptions& d = decodingOptions(slot(slotIndex));
            if (d.analyse_video)
                priorityClass = static_cast<uint32_t>(
                    d.qc_paramter_settings[QC_SETTING_PROCESS_PRIORITY_CLASS]);
        }
        std::vector<std::string> args;
        if (!key.empty()) args.push_back(key);
        int32_t rc = spawnWorker(args, priorityClass, started);
        if (rc == VONTRIX_RESULT_OK && slotIndex >= 0) {
            VontrixProjectSlot& s = slot(slotIndex);
            if (decodingOptions(s).analyse_video) s.stderr_handle = 0;
        }
        return rc;
    } catch (...) {
        // Building the strings and arguments can throw; callers get a result code instead of an
        // exception.
        return VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS;
    }
}

int32_t startProjectWorker(const char* key) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    WorkerIdentity id;
    // Passes the key stored in the slot rather than the caller's text.
    int32_t rc = startConsoleProcess(keyText(slot(i).guid), i, &id);
    // Recorded only after a successful start, so a failed one leaves the slot's previous worker
    // record as it was.
    if (rc == VONTRIX_RESULT_OK) recordWorker(slot(i), id);
    return rc;
}

// Looks through all used slots for projects that decode the same sub-stream, because the worker
// decoding it may belong to another slot than the key's own. present tells that a matching slot
// records a process, alive that one of them still runs.
int32_t getWorkerState(const char* key, bool* alive, bool* present) {
    *alive = false;
    *present = false;
    int p = findSlot(key, true);
    if (p < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    const VontrixDecodingOptions& pd = decodingOptions(slot(p));
    const uint32_t mode = pd.analysis_mode;
    // Mode 0x4 compares video keys, 0x10 audio keys, and 0x14 accepts either. With no bit of these
    // masks set, not even the project's own slot matches, and both outputs stay false.
    const bool videoRun = (mode & 0x200Eu) != 0;  // 0x2, 0x4, 0x8, 0x2000
    const bool audioRun = (mode & 0x30u) != 0;
    for (int q = 0; q < numSlots(); ++q) {
        VontrixProjectSlot& qs = slot(q);
        if (qs.use_count == 0) continue;
        // A single-frame decoder serving the project's pictures is not its analysis worker.
        if (q != p && qs.is_frame_store == 1) continue;
        const VontrixDecodingOptions& qd = decodingOptions(qs);
        // For a chunked project a shared stream key is not enough: chunk 2 matches only slots with
        // chunk_index 2, so a living sibling is not taken for its worker.
        if (pd.processes_per_file != 0 && pd.chunk_index != qd.chunk_index) continue;
        // A chunked project's own worker coordinates and decodes nothing: it never is the
        // worker of its audio sub-project, which shares its audio stream keys.
        if (q != p && qd.processes_per_file != 0 && qd.chunk_index == -1) continue;
        // An empty key never matches; otherwise two projects without a stream would count as
        // sharing one.
        bool same =
            (videoRun && pd.video_sub_guid[0] && sameKey(pd.video_sub_guid, qd.video_sub_guid)) ||
            (audioRun && pd.audio_sub_guids[0][0] &&
             sameKey(pd.audio_sub_guids[0], qd.audio_sub_guids[0]));
        if (!same) continue;
        if (qs.process_id != 0) *present = true;
        if (platform::isAlive(recordedWorker(qs))) {
            *alive = true;
            // One living worker settles the answer. Dead ones before it do not end the search,
            // they only set present.
            return VONTRIX_RESULT_OK;
        }
    }
    return VONTRIX_RESULT_OK;
}

int32_t terminateProjectWorker(const char* key) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(i);
    // Key and generation are taken before the wait, because afterwards the slot may hold another
    // project.
    std::string name = keyText(s.guid);
    const uint32_t generation = table::slotGeneration(i);
    // Either all-ones field means that no process is left to end, so the slot is freed without
    // writing the project file.
    if (s.process_id == kNoWorkerId || s.process_handle == kNoWorkerHandle) {
        freeSlot(i);
        return VONTRIX_RESULT_OK;
    }
    // A failed termination leaves the slot and its worker record in place, so the call can be
    // repeated.
    if (!platform::terminateProcess(recordedWorker(s)))
        return VONTRIX_RESULT_ERROR_CANNOT_TERMINATE_PROCESS;
    // Ending the worker is a wait: the slot may have been freed and taken again meanwhile.
    if (!table::slotStillHolds(i, generation, name.c_str())) return VONTRIX_RESULT_OK;
    // The order matters: the worker is forgotten before the project file is saved, and the slot is
    // freed last because that clears its contents.
    forgetWorker(s, true);
    saveProjectFile(name.c_str(), false);
    freeSlot(i);
    return VONTRIX_RESULT_OK;
}

}  // namespace vontrix::project

using namespace vontrix::project;

extern "C" {

VONTRIX_EXPORT void Vontrix_ResetProcessHandles(const char* key) {
    int i = findSlot(key, false);
    if (i >= 0) forgetWorker(slot(i), true);
}

VONTRIX_EXPORT int32_t Vontrix_SetParentHandle(const char* key, uint64_t handle, int32_t pid) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(i);
    // Handle 0 and a negative pid each mean "leave as is", so either value can be set alone.
    if (handle != 0) s.parent_handle = handle;
    if (pid >= 0) s.process_id = static_cast<uint32_t>(pid);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_CloseStdErrHandle(const char* key, int32_t force) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // Workers get no standard handles here, so there is never a channel to close.
    VontrixProjectSlot& s = slot(i);
    bool ended =
        decodingOptions(s).analyse_video && s.info.is_finished == 1 && s.info.is_running == 0;
    if ((force || ended) && s.stderr_handle != 0) s.stderr_handle = 0;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_WaitForConsole(const char* key, int32_t print,
                                              const char* log_path) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // Taken once before the loop, so the wait follows this process even if the slot's record
    // changes meanwhile.
    WorkerIdentity id = recordedWorker(slot(i));
    // A log that cannot be opened does not stop the wait; only its output is left out.
    FILE* log = log_path ? std::fopen(log_path, "a") : nullptr;
    // The check comes at the end, so even for a worker that has already ended there is one pause
    // of 2 seconds and one status output.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        const char* text = slot(i).status_text;
        size_t n = strnlen(text, sizeof slot(i).status_text);
        if (print) {
            std::fwrite(text, 1, n, stdout);
            // The carriage return lets the next text overwrite the same console line, while the
            // log gets a line for each round.
            std::fputc('\r', stdout);
            std::fflush(stdout);
        }
        if (log) {
            std::fwrite(text, 1, n, log);
            std::fputc('\n', log);
        }
    } while (vontrix::platform::isAlive(id));
    if (log) std::fclose(log);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_MT_Test(const char* key, int32_t count) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    std::string k = keyText(slot(i).guid);
    std::string folder = outputFolder(slot(i));
    // Each process gets the key, the folder and its number from 0 to count - 1. They are not
    // recorded in the slot, and a failed start does not alter the result.
    for (int32_t n = 0; n < count; ++n)
        spawnWorker({k, folder, std::to_string(n), "x", "x"}, VONTRIX_PRIORITY_ABOVE_NORMAL,
                    nullptr);
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
