// Status queries, run-state requests and the worker's reports into its project record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "project/project_init.h"
#include "project/project_table.h"
#include "project/worker_process.h"

using namespace vontrix::project;

namespace {

// A reason longer than this is cut: it is one line for a reply.
constexpr size_t kMaxErrorTextBytes = 1024;

// Adds no separator, so folder must already end with "/": "/out/" and key K give
// "/out/K_error.txt". The setter and the getter both use this name, which is how one finds the
// other's file.
std::string errorTextPath(const std::string& folder, const std::string& key) {
    return folder + key + "_error.txt";
}

// Matches project keys only. A sub-stream GUID gives null, and the setters below then do nothing
// or report an unknown key.
VontrixProjectInfo* infoOf(const char* key) {
    int i = findSlot(key, false);
    return i < 0 ? nullptr : &slot(i).info;
}

// Within a chunked run, chunk_index -1 marks the coordinating project; other values mark its
// parts.
bool isVideoChunk(VontrixProjectSlot& s) {
    const VontrixDecodingOptions& d = decodingOptions(s);
    return d.processes_per_file >= 1 && d.chunk_index != -1;
}

// Keys of the chunks and the audio sub-project of a chunked main project; none for others.
std::vector<std::string> subProjectKeys(VontrixProjectSlot& s) {
    const VontrixDecodingOptions& d = decodingOptions(s);
    std::vector<std::string> keys;
    // Only a coordinator passes: unchunked projects and the chunks themselves return an empty
    // list.
    if (d.processes_per_file < 1 || d.chunk_index != -1) return keys;
    const std::string own = keyText(s.guid);
    // The bound is inclusive: with 4 processes, entries 0 to 4 are read, one more than the process
    // count, as long as the array has them.
    for (int c = 0; c <= d.processes_per_file && c < VONTRIX_MAX_CHUNK_GUIDS; ++c) {
        std::string sub = keyText(d.chunk_guids[c]);
        // Empty entries are skipped, and so is the project's own key: Vontrix_ProjectPause calls
        // itself for each key returned here and would otherwise never end.
        if (!sub.empty() && sub != own) keys.push_back(std::move(sub));
    }
    return keys;
}

}  // namespace

extern "C" {

// More than a read: it refreshes the decoded stream indexes, the event total and the run state in
// the slot itself, then copies the record out. With a null info only the refresh takes place.
VONTRIX_EXPORT int32_t Vontrix_GetStatus(const char* key, VontrixProjectInfo* info) {
    TableLock lock;
    // Comes before the liveness check, since an ended child process keeps its pid until it has
    // been reaped.
    vontrix::platform::reapChildren();
    int i = findSlot(key, true);
    if (i < 0) {
        // An unknown key gives the caller a zeroed record rather than whatever the buffer held
        // before.
        if (info) std::memset(info, 0, sizeof *info);
        return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    }
    VontrixProjectSlot& s = slot(i);
    const VontrixDecodingOptions& d = decodingOptions(s);
    // These calls match project keys only, so when key is a sub-stream GUID they change nothing.
    Vontrix_SetDecodedSubStreamPID(key, 0, d.video_pid);
    Vontrix_SetDecodedSubStreamPID(key, 1, d.audio_pid);

    VontrixProjectInfo& pi = s.info;
    // Recomputed from the six counters at each query, so the total needs no upkeep by whoever
    // raises a counter.
    pi.event_total = pi.video_events[0] + pi.video_events[1] + pi.video_events[2] +
                     pi.audio_events[0] + pi.audio_events[1] + pi.audio_events[2];
    bool alive = false, present = false;
    if (getWorkerState(key, &alive, &present) == 0 && !alive && present && pi.is_finished == 1)
        Vontrix_CloseStdErrHandle(key, 0);
    // A paused project stays paused, and a stop request stays pending until the worker has
    // read it, only while the worker lives: a status query between the request and the
    // worker's next look would otherwise take the request back.
    const bool held = pi.is_running == STATUS_PAUSE || pi.is_running == STATUS_STOP;
    // A paused project with a living worker stays paused; with a dead one it becomes 0. A project
    // marked 0 whose worker lives becomes 1.
    pi.is_running = held && alive ? pi.is_running : (alive ? 1 : 0);
    if (info) std::memcpy(info, &pi, sizeof pi);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetProjectsStatus(VontrixProjectsStatus* status) {
    if (!status) return VONTRIX_RESULT_OK;
    int n = numSlots();
    for (int i = 0; i < 40; ++i) {
        // Clears the entry, then sets its first five 32-bit fields to -1 if its index lies within
        // the usable slots. With 10 usable slots, entries 0 to 9 start with -1 values and the rest
        // stay zero.
        std::memset(&status->entries[i], 0, sizeof status->entries[i]);
        if (i < n) std::memset(&status->entries[i], 0xff, 5 * sizeof(int32_t));
    }
    int active = 0, analysis = 0;
    for (int i = 0; i < n; ++i) {
        VontrixProjectSlot& s = slot(i);
        if (s.use_count == 0) continue;
        // Entries are packed in slot order and are not indexed by slot: with only slots 0 and 3 in
        // use, they fill entries 0 and 1.
        VontrixProjectsStatusEntry& e = status->entries[active++];
        e.is_analysis_project = s.is_analysis_project == 1 ? 1 : 0;
        analysis += e.is_analysis_project;
        std::memcpy(e.guid, s.guid, sizeof e.guid);
        std::memcpy(&e.settings, &analysisSettings(s), sizeof e.settings);
        storedSelection(s, e.selection);
        VontrixProjectInfo pi;
        std::string key = keyText(s.guid);
        // Goes through the full status query so that the reported run state reflects the worker's
        // liveness now. If the key is no longer found, the three values are reported as 0.
        if (Vontrix_GetStatus(key.c_str(), &pi) == 0) {
            e.is_running = pi.is_running;
            e.is_finished = pi.is_finished;
            e.progress = pi.progress;
        } else {
            e.is_running = e.is_finished = e.progress = 0;
        }
        std::memcpy(e.input, s.input, sizeof e.input);
        std::memcpy(e.output, s.output_folder, sizeof e.output);
        e.is_sub_project = isVideoChunk(s) ? 1 : 0;
    }
    status->active_projects = active;
    status->analysis_projects = analysis;
    status->free_projects = 40 - active;
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetNumOfActiveProjects(void) {
    int count = 0;
    for (int i = 0; i < numSlots(); ++i)
        if (slot(i).use_count >= 1) ++count;
    return count;
}

VONTRIX_EXPORT void Vontrix_SetProgress(const char* key, int64_t frame, int32_t percent) {
    VontrixProjectInfo* pi = infoOf(key);
    if (!pi) return;
    // Limits the report to 0 to 100: -5 becomes 0 and 130 becomes 100.
    int32_t clamped = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    // The frame number follows each report, also backwards, and is narrowed to 32 bits.
    pi->current_frame = static_cast<int32_t>(frame);
    // Progress only rises here: after 40, a report of 30 leaves 40 in place.
    if (clamped > pi->progress) pi->progress = clamped;
}

VONTRIX_EXPORT void Vontrix_SetIsFinished(const char* key, int32_t finished) {
    if (VontrixProjectInfo* pi = infoOf(key)) pi->is_finished = finished;
}

VONTRIX_EXPORT void Vontrix_SetAnalysisFps(const char* key, uint32_t fps) {
    if (VontrixProjectInfo* pi = infoOf(key)) pi->analysis_fps = fps;
}

VONTRIX_EXPORT void Vontrix_SetStatusMOS(const char* key, const void* mos_record) {
    VontrixProjectInfo* pi = infoOf(key);
    if (!pi || !mos_record) return;
    // The two copies overlap in the source: the status starts at byte 0 and the summary at byte 4.
    // The caller's record must be long enough for both.
    std::memcpy(&pi->mos_status, mos_record, sizeof pi->mos_status);
    std::memcpy(&pi->mos_summary, static_cast<const uint8_t*>(mos_record) + 4,
                sizeof pi->mos_summary);
}

VONTRIX_EXPORT int32_t Vontrix_SetError(const char* key, int32_t code, int32_t mode) {
    VontrixProjectInfo* pi = infoOf(key);
    if (!pi) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    // The code goes into both fields, whatever the mode. Mode 2 additionally marks the project as
    // finished, while other modes leave that flag alone.
    pi->probe_status = code;
    pi->error = code;
    if (mode == 2) pi->is_finished = 1;
    return VONTRIX_RESULT_OK;
}

// Keeps the text in a file in the project's output folder, not in the slot. A null or empty text
// removes that file, and the call succeeds even if there was none.
VONTRIX_EXPORT int32_t Vontrix_SetErrorText(const char* key, const char* text) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    const std::string path = errorTextPath(outputFolder(slot(i)), keyText(slot(i).guid));
    if (!text || text[0] == '\0') {
        std::remove(path.c_str());
        return VONTRIX_RESULT_OK;
    }
    // Mode "w" empties an existing file, so a new reason replaces the old one.
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return VONTRIX_RESULT_RESULT_ERROR;
    // Looks at no more than the limit, so a longer text is simply cut there.
    const size_t n = strnlen(text, kMaxErrorTextBytes);
    const bool written = std::fwrite(text, 1, n, file) == n;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered text may reach the disk only at closing.
    return std::fclose(file) == 0 && written ? VONTRIX_RESULT_OK : VONTRIX_RESULT_RESULT_ERROR;
}

// Does no slot lookup of its own: the file is found from the caller's folder and key.
VONTRIX_EXPORT int32_t Vontrix_GetErrorText(const char* key, const char16_t* folder, char* text,
                                            int32_t capacity) {
    if (!key || !Vontrix_IsValidProjectKey(key) || !folder || folder[0] == 0 || !text ||
        capacity < 1)
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    // Set before the file is opened, so a missing file leaves an empty text.
    text[0] = '\0';
    std::string dir = toUtf8(folder, VONTRIX_FOLDER_CHARS);
    // The setter's path comes from a folder ending with "/"; the same ending here makes both build
    // the same file name.
    if (dir.back() != '/') dir += '/';
    FILE* file = std::fopen(errorTextPath(dir, keyText(key)).c_str(), "r");
    if (!file) return VONTRIX_RESULT_RESULT_ERROR;
    // One byte is kept back for the terminator: capacity 1 reads nothing and returns an empty text
    // with an OK result.
    const size_t n = std::fread(text, 1, static_cast<size_t>(capacity - 1), file);
    text[n] = '\0';
    std::fclose(file);
    return VONTRIX_RESULT_OK;
}

// Turns a pid into the index of the matching stored stream, for video (which 0) or audio (which
// 1). A pid without a match changes nothing and still returns OK.
VONTRIX_EXPORT int32_t Vontrix_SetDecodedSubStreamPID(const char* key, int32_t which, int32_t pid) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(i);
    VontrixDecodingOptions& d = decodingOptions(s);
    const int n = vontrix::table::storedStreams(s.info);
    // The loop goes on after a match, so if several streams of the right kind share the pid, the
    // last one's index is kept.
    for (int k = 0; k < n; ++k) {
        const VontrixStreamEntry& e = s.info.streams[k];
        if (e.pid != pid) continue;
        if ((which == 1 && e.kind != VONTRIX_STREAM_AUDIO) ||
            (which == 0 && e.kind != VONTRIX_STREAM_VIDEO))
            continue;
        if (which == 1) {
            s.info.decoded_audio_stream = k;
            // Only an unset pid is filled in; one that was already chosen stays.
            if (d.audio_pid == -1) d.audio_pid = pid;
        } else if (which == 0) {
            s.info.decoded_video_stream = k;
            if (d.video_pid == -1) d.video_pid = pid;
        }
    }
    return VONTRIX_RESULT_OK;
}

// request is input and output: pause and resume are read from it, and STATUS_GET_PAUSE is
// overwritten with the current state.
VONTRIX_EXPORT int32_t Vontrix_ProjectPause(const char* key, int32_t* request) {
    int i = findSlot(key, true);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (!request) return VONTRIX_RESULT_OK;
    if (*request == STATUS_PAUSE || *request == STATUS_RUNNING) {
        // A chunked project runs in its chunks' and its audio sub-project's workers: they
        // pause and resume with it (those already ended are gone from the table); a chunk the
        // coordinator has asked to stop keeps that request.
        for (const std::string& sub : subProjectKeys(slot(i))) {
            // Each part is queried first. A resume reaches only parts that are paused, so one that
            // is not running is not marked as running.
            int32_t state = STATUS_GET_PAUSE;
            if (Vontrix_ProjectPause(sub.c_str(), &state) != VONTRIX_RESULT_OK ||
                state == STATUS_STOP || (*request == STATUS_RUNNING && state != STATUS_PAUSE))
                continue;
            int32_t same = *request;
            Vontrix_ProjectPause(sub.c_str(), &same);
        }
    }
    VontrixProjectInfo& pi = slot(i).info;
    int32_t result = VONTRIX_RESULT_OK;
    if (*request == STATUS_PAUSE) {
        bool alive = false, present = false;
        getWorkerState(key, &alive, &present);
        // Pausing only leaves a request in the record, so it is accepted only while a worker
        // lives; otherwise is_running keeps its value.
        if (alive)
            pi.is_running = STATUS_PAUSE;
        else
            result = VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING;
    }
    // Returns the raw run state, which can also be a stop or a plain running value; the query of
    // the parts above relies on that.
    if (*request == STATUS_GET_PAUSE) *request = pi.is_running;
    if (*request == STATUS_RUNNING) pi.is_running = STATUS_RUNNING;
    return result;
}

VONTRIX_EXPORT int32_t Vontrix_ProjectStopAnalysis(const char* key, int32_t* request) {
    // A stop acts on a project by its own key only; the query also takes a sub-stream GUID.
    const bool stopping = request && *request == STATUS_STOP;
    int i = findSlot(key, !stopping);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (!request) return VONTRIX_RESULT_OK;
    VontrixProjectInfo& pi = slot(i).info;
    if (*request == STATUS_STOP) {
        bool alive = false, present = false;
        getWorkerState(key, &alive, &present);
        // Returns before the record is touched, so a refused stop leaves no pending request.
        if (!alive) return VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING;
        pi.is_running = STATUS_STOP;
    } else if (*request == STATUS_GET_STOP) {
        *request = pi.is_running;
    }
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_IsTerminationRequested(const char*) { return 0; }

VONTRIX_EXPORT int32_t Vontrix_SetRawInputParameter(const char*, const VontrixRawInputParameter*) {
    return 0;
}

// Held in the shared table's header, so there is one value for all projects, not one per key.
VONTRIX_EXPORT int32_t Vontrix_SetContinueFlag(int32_t flag) {
    header().continue_flag = static_cast<uint32_t>(flag);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_SetCsvOutput(int32_t flag) {
    header().csv_output = static_cast<uint32_t>(flag);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetCsvOutput(int32_t* flag) {
    if (flag) *flag = static_cast<int32_t>(header().csv_output);
    return VONTRIX_RESULT_OK;
}

}  // extern "C"
