// Project life cycle: create, open, initialise, start, query, pause, stop, terminate and delete
// analysis projects, and the reports a worker makes into its project. Keys are narrow texts of at
// most 40 characters (a caller's VontrixProjectInfo may serve as key: its first 40 bytes);
// folders and inputs are UTF-16. Every function that returns a result gives a VONTRIX_RESULT.
#pragma once

#include <cstdint>

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/result_codes.h"
#include "vontrix/settings.h"
#include "vontrix/thresholds.h"

// Stream table of a caller, filled with the project's sub-stream GUIDs by Vontrix_GetSubGuid.
struct VontrixStreamTable {
    VontrixStreamEntry streams[40];
    int32_t num_of_audio_streams;
    int32_t num_of_video_streams;
};
static_assert(sizeof(VontrixStreamTable) == 40 * 240 + 8);

// One slot of the table as Vontrix_GetProjectsStatus reports it.
struct VontrixProjectsStatusEntry {
    int32_t is_analysis_project;
    int32_t is_running;
    int32_t is_finished;
    int32_t progress;
    int32_t is_sub_project;  // 1 for a video chunk of a chunked project
    char guid[40];
    char16_t input[2048];
    char16_t output[256];
    VontrixAnalysisSettings settings;
    VontrixCheckSelection selection;
};
static_assert(sizeof(VontrixProjectsStatusEntry) == 40620);
static_assert(offsetof(VontrixProjectsStatusEntry, input) == 60);
static_assert(offsetof(VontrixProjectsStatusEntry, output) == 4156);
static_assert(offsetof(VontrixProjectsStatusEntry, settings) == 4668);
static_assert(offsetof(VontrixProjectsStatusEntry, selection) == 40192);

struct VontrixProjectsStatus {
    int32_t active_projects;
    int32_t analysis_projects;
    int32_t free_projects;
    VontrixProjectsStatusEntry entries[40];
};
static_assert(sizeof(VontrixProjectsStatus) == 1624812);

// Selector of Vontrix_Project_Create: ordinary creation with reuse search. A slot index makes a
// project derived from that slot's project; DIRECT_DECODING creates without format probe.
constexpr int32_t VONTRIX_CREATE_WITH_REUSE = -1;

VONTRIX_EXTERN_C_BEGIN

// 1 when `name` may serve as a project key and so as part of file names: 1 to 40 letters,
// digits, ".", "_", "-", "{" or "}", no "..", and not "." alone. Else 0 (also for an empty or
// null name). The one key rule of the system: the service and the worker use it too.
VONTRIX_EXPORT int32_t Vontrix_IsValidProjectKey(const char* name);

// Takes a slot, probes the input with a worker run (unless source is DIRECT_DECODING), reuses a
// project file of the folder that describes the same input (source -1) or writes a new one.
// input: at most 2,047 characters; folder: at most 255, gets a trailing "/" in place; name: the
// key or null for a new GUID; timeout_ms: connection time-out or null; raw: 96 bytes or null;
// source: -1, DIRECT_DECODING, a slot index (derived project) or any other value (no reuse).
// Results 0, 2, 3, 6 (bad input, folder or name), 13, 50 (name's project file exists), probe codes.
VONTRIX_EXPORT int32_t Vontrix_Project_Create(const char16_t* input, char16_t* folder,
                                              VontrixProjectInfo* info, const char* name,
                                              const int32_t* timeout_ms,
                                              const VontrixRawInputParameter* raw, int32_t source);

// Opens a project held in the table (one more user) or loads it from folder's project files (by
// key, else by a matching video or first audio sub-stream GUID). Results 0, 2, 14.
VONTRIX_EXPORT int32_t Vontrix_Project_Open(const char* key, char16_t* folder,
                                            VontrixProjectInfo* info);

// Turns the service's settings and check selection into the slot's decoding options and check
// parameters. still may be null. Results 0, 14, 29, 30, 31 (sub-stream not found), 34 (mode).
VONTRIX_EXPORT int32_t Vontrix_Project_Init(const char* key, VontrixAnalysisSettings* settings,
                                            const VontrixCheckSelection* selection,
                                            const VontrixStillImageDetails* still);

// Starts the project's worker (or one per chunk). Results 0, 14, 20 (too many running or too few
// free slots), 4 (worker program missing), 15 (worker could not start).
VONTRIX_EXPORT int32_t Vontrix_Project_Start(const char* key);

// Gives up one use; the last user saves the project file, ends the worker(s) and frees the slot.
// Results 0, 14, 16 (worker could not be ended), 38 (further users hold it), or the reader count
// of a shared input ring.
VONTRIX_EXPORT int32_t Vontrix_Project_Terminate(const char* key);

// Terminates every project in use. Result 0.
VONTRIX_EXPORT int32_t Vontrix_Project_TerminateAll(void);

// Deletes result files of a project that is not open. what: 0 all files of the project, 1 video
// results, 2 audio results. An empty key with what 0 deletes every project of the folder.
// Results 0, 14, 27 (project is open).
VONTRIX_EXPORT int32_t Vontrix_Project_Delete(const char* key, char16_t* folder, int32_t what);

// Stores the first picture of every video stream of the project (own key) as the stream's
// thumbnail "<output folder><sub-stream GUID>_Thumb.jpg" (JPEG, request->width x height pixels;
// request->mode is not used): one thumbnail project per video stream, each freeing its slot when
// its worker ends. Waits up to about 0.5 s per stream for the file; a thumbnail not there by then
// is no error. Results 0 (also without video streams), 14, 6 (no request), 3, or the code of a
// failing Vontrix_Project_Create (thumbnail projects already started keep running).
VONTRIX_EXPORT int32_t Vontrix_Project_DecodeThumbs(const char* key,
                                                    const VontrixThumbRequest* request);

// --- Status and run-state requests ---

// Refreshes the run state from the worker's liveness and copies the project record out.
// Results 0, or 14 (record zeroed).
VONTRIX_EXPORT int32_t Vontrix_GetStatus(const char* key, VontrixProjectInfo* info);
VONTRIX_EXPORT int32_t Vontrix_GetProjectsStatus(VontrixProjectsStatus* status);
// Number of slots in use.
VONTRIX_EXPORT int32_t Vontrix_GetNumOfActiveProjects(void);

// Run-state requests (STATUS_* of records.h); the "get" requests write the state into *request.
// Results 0, 14, 44 (no live worker).
VONTRIX_EXPORT int32_t Vontrix_ProjectPause(const char* key, int32_t* request);
VONTRIX_EXPORT int32_t Vontrix_ProjectStopAnalysis(const char* key, int32_t* request);

// --- Worker reports (no lock; an unknown key is ignored unless a result is given) ---

// percent is clamped to 0..100 and kept only when higher; frame is always stored.
VONTRIX_EXPORT void Vontrix_SetProgress(const char* key, int64_t frame, int32_t percent);
VONTRIX_EXPORT void Vontrix_SetIsFinished(const char* key, int32_t finished);
VONTRIX_EXPORT void Vontrix_SetAnalysisFps(const char* key, uint32_t fps);
// Stores the 56-byte picture-quality status record.
VONTRIX_EXPORT void Vontrix_SetStatusMOS(const char* key, const void* mos_record);
// Stores code as error and probe status; mode 2 also marks the project finished. Results 0, 14.
VONTRIX_EXPORT int32_t Vontrix_SetError(const char* key, int32_t code, int32_t mode);
// Records which stream is decoded. which: 0 video, 1 audio. Results 0, 14.
VONTRIX_EXPORT int32_t Vontrix_SetDecodedSubStreamPID(const char* key, int32_t which, int32_t pid);
// The format probe's result. Results 0, 14.
VONTRIX_EXPORT int32_t Vontrix_SetStreamInfo(const char* key, const VontrixStreamInfo* info);
// The worker no longer runs for this project.
VONTRIX_EXPORT void Vontrix_ResetProcessHandles(const char* key);
// Always 0: no termination is ever requested this way.
VONTRIX_EXPORT int32_t Vontrix_IsTerminationRequested(const char* key);
VONTRIX_EXPORT int32_t Vontrix_SetRawInputParameter(const char* key,
                                                    const VontrixRawInputParameter* raw);
// Process-wide flags of the shared header. Result 0.
VONTRIX_EXPORT int32_t Vontrix_SetContinueFlag(int32_t flag);
VONTRIX_EXPORT int32_t Vontrix_SetCsvOutput(int32_t flag);
VONTRIX_EXPORT int32_t Vontrix_GetCsvOutput(int32_t* flag);

// --- Read-back of the project's records ---

// Input, output folder, mode, check parameters and decoding options for the worker. 0 or 14.
VONTRIX_EXPORT int32_t Vontrix_GetInputDetails(const char* key, VontrixInputDetails* details);
VONTRIX_EXPORT int32_t Vontrix_GetDecodingOptions(const char* key, VontrixDecodingOptions* options);
VONTRIX_EXPORT int32_t Vontrix_GetStillImageDetails(const char* key,
                                                    VontrixStillImageDetails* still);
// Opens the project, rebuilds check-selection words 0..57 into selection and word 106 into
// selection_tail[48] (selection_tail is the part from word 58 on), gives the mode. 0 or Open's
// code.
VONTRIX_EXPORT int32_t Vontrix_GetAnalysisSettings(const char* key, char16_t* folder,
                                                   VontrixCheckSelection* selection,
                                                   int32_t* selection_tail, uint32_t* mode);
// PID and index of the stream with sub_guid; an empty GUID gives -1, -1. Results 0, 14, 26.
VONTRIX_EXPORT int32_t Vontrix_FindSubStream(const char* key, const char* sub_guid, int32_t* pid,
                                             int32_t* index);
// Names the result files of the streams with sub_guid. kind: 0 video, 1 audio, 2 video + header.
VONTRIX_EXPORT int32_t Vontrix_SetResultFileNames(const char* key, const char* sub_guid,
                                                  int32_t kind);

// --- Worker launch, probe and liveness ---

// Runs the format probe in the key's slot and waits for it (at least 300,000 ms; a probe that
// outlives the wait is ended). Results 0, 13, 14, 4, 15, or the probe status.
VONTRIX_EXPORT int32_t Vontrix_GetStreamFormat(const char* key, int32_t wait_ms);
// 1 when both records describe the same input (mode 0 same stream order, 1 any order); the new
// record then takes the stored one's sub-stream GUIDs and format key. Else 0.
VONTRIX_EXPORT int32_t Vontrix_CompareFormats(VontrixProjectInfo* new_info,
                                              const VontrixProjectInfo* stored_info, int32_t mode);
// Waits until the project's worker ends, printing or logging its status line every 2 s. 0 or 14.
VONTRIX_EXPORT int32_t Vontrix_WaitForConsole(const char* key, int32_t print, const char* log_path);
VONTRIX_EXPORT int32_t Vontrix_CloseStdErrHandle(const char* key, int32_t force);
VONTRIX_EXPORT int32_t Vontrix_SetParentHandle(const char* key, uint64_t handle, int32_t pid);
// Copies the project's sub-stream GUIDs into table entries of the same kind and PID. 14, else 1.
VONTRIX_EXPORT int32_t Vontrix_GetSubGuid(const char* key, VontrixStreamTable* table);
// Test start of count workers without slot. 0 or 14.
VONTRIX_EXPORT int32_t Vontrix_MT_Test(const char* key, int32_t count);

VONTRIX_EXTERN_C_END
