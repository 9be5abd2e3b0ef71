// Project life cycle: create, open, initialise, start, query, pause, stop, terminate and delete
// analysis projects, and the reports a worker makes into its project. Keys are narrow texts of at
// most 40 characters (a caller's VontrixProjectInfo may serve as key: its first 40 bytes);
// folders and inputs are UTF-16. Every function that returns a result gives a VONTRIX_RESULT.
#pragma once

#include <stdint.h>

#include "vontrix/export.h"
#include "vontrix/records.h"
#include "vontrix/result_codes.h"
#include "vontrix/sdi_settings.h"
#include "vontrix/settings.h"
#include "vontrix/thresholds.h"

// Stream table of a caller, filled with the project's sub-stream GUIDs by Vontrix_GetSubGuid.
typedef struct VontrixStreamTable {
    VontrixStreamEntry streams[40];
    int32_t num_of_audio_streams;
    int32_t num_of_video_streams;
} VontrixStreamTable;
VONTRIX_STATIC_ASSERT(sizeof(VontrixStreamTable) == 40 * 240 + 8);

// One slot of the table as Vontrix_GetProjectsStatus reports it.
typedef struct VontrixProjectsStatusEntry {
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
} VontrixProjectsStatusEntry;
VONTRIX_STATIC_ASSERT(sizeof(VontrixProjectsStatusEntry) == 40620);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectsStatusEntry, input) == 60);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectsStatusEntry, output) == 4156);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectsStatusEntry, settings) == 4668);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectsStatusEntry, selection) == 40192);

typedef struct VontrixProjectsStatus {
    int32_t active_projects;
    int32_t analysis_projects;
    int32_t free_projects;
    VontrixProjectsStatusEntry entries[40];
} VontrixProjectsStatus;
VONTRIX_STATIC_ASSERT(sizeof(VontrixProjectsStatus) == 1624812);

// Selector of Vontrix_Project_Create: ordinary creation with reuse search. A slot index makes a
// project derived from that slot's project; DIRECT_DECODING creates without format probe.
VONTRIX_CONSTANT(int32_t, VONTRIX_CREATE_WITH_REUSE, -1);

VONTRIX_EXTERN_C_BEGIN

// 1 when `name` may serve as a project key and so as part of file names: 1 to 40 letters,
// digits, ".", "_", "-", "{" or "}", no "..", and not "." alone. Else 0 (also for an empty or
// null name). The one key rule of the system: the service and the worker use it too.
VONTRIX_EXPORT int32_t Vontrix_IsValidProjectKey(const char* name);

// Takes a slot, probes the input with a worker run (unless source is DIRECT_DECODING), reuses a
// project file of the folder that describes the same input (source -1) or writes a new one.
// input: at most 2,047 characters; folder: at most 255, gets a trailing "/" in place; name: the
// key (Vontrix_IsValidProjectKey) or null for a new GUID; timeout_ms: connection time-out in ms
// or null; raw: 96 bytes or null; source: -1, DIRECT_DECODING, a slot index (derived project) or
// any other value (no reuse). info receives the project record.
// Returns VONTRIX_RESULT_OK when the project is in the table;
// VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED when no slot is free;
// VONTRIX_RESULT_WRONG_INPUT_PARAMETER for an empty or too long input, a missing folder or a
// name that is no key; VONTRIX_RESULT_ERROR_GUID_ALREADY_USED when the name's project file
// exists or another slot holds the name as its key or as one of its sub-stream GUIDs;
// VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND (or the
// worker's probe status) when the probe found no stream, the slot then freed;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when the project was ended while its probe ran (the slot,
// by then another project's, is left alone); VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY or
// VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS when the probe's worker cannot start; the project-file
// loader's code for a derived project whose format file cannot be loaded (the slot then freed);
// VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected failure.
VONTRIX_EXPORT int32_t Vontrix_Project_Create(const char16_t* input, char16_t* folder,
                                              VontrixProjectInfo* info, const char* name,
                                              const int32_t* timeout_ms,
                                              const VontrixRawInputParameter* raw, int32_t source);

// Vontrix_Project_Create with the arguments in this order and no connection time-out; the same
// results.
VONTRIX_EXPORT int32_t Vontrix_Project_Create_Internal(const char16_t* input, char16_t* folder,
                                                       VontrixProjectInfo* info,
                                                       const VontrixRawInputParameter* raw,
                                                       int32_t source, const char* name);

// Takes a slot for a host that decodes the input itself: no format probe, a new GUID key (in
// the first 40 bytes of info, the rest zero), Analysis_mode DIRECT_DECODING. folder gets a
// trailing "/" in place. With a KLV record (may be null) the record is stored
// (Vontrix_SetKlv_Parameter), its max_rt_delay_text becomes the project's maximum realtime
// delay (-1 when it is no number) and a non-zero audio_display_text adds DISPLAY_AUDIO to the
// mode. Init and Start follow as for any project.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_WRONG_INPUT_PARAMETER for an empty or too long input
// or folder or a missing info; VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED when no slot is free.
VONTRIX_EXPORT int32_t Vontrix_Project_DirectDecoding(const char16_t* input, char16_t* folder,
                                                      VontrixProjectInfo* info,
                                                      VontrixKlvParameter* klv);

// Opens a project held in the table (one more use, booked to this process) or loads it from
// folder's project files (the file named after the key, else one whose video or first audio
// sub-stream GUID is the key); a file is taken only when the key it stores names it. A project
// whose users all died is taken over. Clears the project's threshold rules.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED when no slot is free;
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when no file of the folder is that project (no slot is
// taken then).
VONTRIX_EXPORT int32_t Vontrix_Project_Open(const char* key, char16_t* folder,
                                            VontrixProjectInfo* info);

// Turns the service's settings and check selection into the slot's decoding options and check
// parameters, and names the result files. still may be null (a count above 8 is ignored).
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key or a missing
// record; VONTRIX_RESULT_ERROR_INVALID_DECODING_MODE for mode 0 or 0x40;
// VONTRIX_RESULT_ERROR_VIDEO_SUB_GUID_NOT_FOUND, ..._AUDIO_SUB_GUID_NOT_FOUND or
// ..._VIDEO_AND_AUDIO_SUB_GUID_NOT_FOUND when a requested sub-stream is not among the probed
// streams (not checked with DIRECT_DECODING).
VONTRIX_EXPORT int32_t Vontrix_Project_Init(const char* key, VontrixAnalysisSettings* settings,
                                            const VontrixCheckSelection* selection,
                                            const VontrixStillImageDetails* still);

// Starts the project's worker (or one per chunk) with the project key as its only argument.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key;
// VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED when 40 analyses run or fewer slots are free
// than chunks + 1; VONTRIX_RESULT_WRONG_INPUT_PARAMETER for more chunks than the project allows;
// VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY when the worker program is missing;
// VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS when it could not be started.
VONTRIX_EXPORT int32_t Vontrix_Project_Start(const char* key);

// Gives up one use of this process; the last user (or any caller once every other user has
// died) saves the project file, ends the worker(s) and frees the slot. key is the project's own
// key: a sub-stream GUID ends nothing.
// Returns VONTRIX_RESULT_OK when the project was ended; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for
// an unknown key; VONTRIX_RESULT_ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS when further users keep
// it open; VONTRIX_RESULT_ERROR_CANNOT_TERMINATE_PROCESS when a live worker could not be ended;
// or the reader count (2 or more) of an input ring the project feeds.
VONTRIX_EXPORT int32_t Vontrix_Project_Terminate(const char* key);

// Terminates every project in use. Returns VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_Project_TerminateAll(void);

// Deletes result files of a project that is not open; key is the project's own key (a
// sub-stream GUID finds no project and deletes nothing). what: 0 the files of that key
// ("<key>_project.bin", its format probe's files and log) and of its sub-streams, never those
// of another key that merely begins with it; 1 video results; 2 audio results. An empty key
// with what 0 deletes every project of the folder. A project whose users all died is ended
// first. Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND when the project cannot
// be opened; VONTRIX_RESULT_ERROR_CANNOT_DELETE_ACTIVE_PROJECT when a live user holds it open.
VONTRIX_EXPORT int32_t Vontrix_Project_Delete(const char* key, char16_t* folder, int32_t what);

// Stores the first picture of every video stream of the project (own key) as the stream's
// thumbnail "<output folder><sub-stream GUID>_Thumb.jpg" (JPEG, request->width x height pixels;
// request->mode is not used): one thumbnail project per video stream, each freeing its slot when
// its worker ends. Waits up to about 0.5 s per stream for the file; a thumbnail not there by then
// is no error. Returns VONTRIX_RESULT_OK (also without video streams);
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key; VONTRIX_RESULT_WRONG_INPUT_PARAMETER
// without a request; VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION on an unexpected failure; or the
// code of a failing Vontrix_Project_Create (thumbnail projects already started keep running).
VONTRIX_EXPORT int32_t Vontrix_Project_DecodeThumbs(const char* key,
                                                    const VontrixThumbRequest* request);

// --- Status and run-state requests ---

// Refreshes the run state from the worker's liveness and copies the project record (13,968
// bytes) out. Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND (record zeroed).
VONTRIX_EXPORT int32_t Vontrix_GetStatus(const char* key, VontrixProjectInfo* info);
// Fills the table-wide status record. Returns VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_GetProjectsStatus(VontrixProjectsStatus* status);
// Returns the number of slots in use.
VONTRIX_EXPORT int32_t Vontrix_GetNumOfActiveProjects(void);

// Run-state requests (STATUS_* of records.h); the "get" requests write the state into *request.
// The "get" requests and the pause take the project's key or one of its sub-stream GUIDs; the
// stop request (STATUS_STOP) takes the project's own key only, so a sub-stream GUID stops
// nothing.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key (for a stop,
// any key that is not a project's own); VONTRIX_RESULT_ERROR_PROJECT_NOT_RUNNING for a pause or
// stop without a live worker.
VONTRIX_EXPORT int32_t Vontrix_ProjectPause(const char* key, int32_t* request);
VONTRIX_EXPORT int32_t Vontrix_ProjectStopAnalysis(const char* key, int32_t* request);

// --- Worker reports (no lock; an unknown key is ignored unless a result is given) ---

// percent is clamped to 0..100 and kept only when higher; frame is always stored.
VONTRIX_EXPORT void Vontrix_SetProgress(const char* key, int64_t frame, int32_t percent);
VONTRIX_EXPORT void Vontrix_SetIsFinished(const char* key, int32_t finished);
VONTRIX_EXPORT void Vontrix_SetAnalysisFps(const char* key, uint32_t fps);
// Stores the 56-byte picture-quality status record.
VONTRIX_EXPORT void Vontrix_SetStatusMOS(const char* key, const void* mos_record);
// Stores code as error and probe status; mode 2 also marks the project finished.
// Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_SetError(const char* key, int32_t code, int32_t mode);
// The reason of the project's error in words (such as the system's or the decoder's text for
// an input that cannot be opened), kept in "<output folder><key>_error.txt" so that it outlives
// the slot of a project whose creation failed; an empty or null text removes it.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key;
// VONTRIX_RESULT_RESULT_ERROR when the file cannot be written.
VONTRIX_EXPORT int32_t Vontrix_SetErrorText(const char* key, const char* text);
// Copies the reason stored for the key in folder into text (capacity bytes, terminated; cut when
// longer). Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_WRONG_INPUT_PARAMETER for a key that is
// no project key or missing arguments; VONTRIX_RESULT_RESULT_ERROR when no reason is stored.
VONTRIX_EXPORT int32_t Vontrix_GetErrorText(const char* key, const char16_t* folder, char* text,
                                            int32_t capacity);
// Records which stream is decoded: the stored entry of that kind (0 video, 1 audio) with the
// PID. Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_SetDecodedSubStreamPID(const char* key, int32_t which, int32_t pid);
// The format probe's result: every stream entry is stored, video and audio are counted.
// Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_SetStreamInfo(const char* key, const VontrixStreamInfo* info);
// The worker no longer runs for this project.
VONTRIX_EXPORT void Vontrix_ResetProcessHandles(const char* key);
// Returns VONTRIX_RESULT_OK: no termination is ever requested this way.
VONTRIX_EXPORT int32_t Vontrix_IsTerminationRequested(const char* key);
// Changes nothing. Returns VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_SetRawInputParameter(const char* key,
                                                    const VontrixRawInputParameter* raw);
// Process-wide flags of the shared header. Return VONTRIX_RESULT_OK.
VONTRIX_EXPORT int32_t Vontrix_SetContinueFlag(int32_t flag);
VONTRIX_EXPORT int32_t Vontrix_SetCsvOutput(int32_t flag);
VONTRIX_EXPORT int32_t Vontrix_GetCsvOutput(int32_t* flag);

// --- Read-back of the project's records ---

// Input, output folder, mode, check parameters and decoding options for the worker; the
// decoding options and the still-image list alone. Each returns VONTRIX_RESULT_OK, or
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_GetInputDetails(const char* key, VontrixInputDetails* details);
VONTRIX_EXPORT int32_t Vontrix_GetDecodingOptions(const char* key, VontrixDecodingOptions* options);
VONTRIX_EXPORT int32_t Vontrix_GetStillImageDetails(const char* key,
                                                    VontrixStillImageDetails* still);
// Opens the project, rebuilds check-selection words 0..57 into selection and word 106 into
// selection_tail[48] (selection_tail is the part from word 58 on), gives the mode.
// Returns VONTRIX_RESULT_OK, or the code of Vontrix_Project_Open.
VONTRIX_EXPORT int32_t Vontrix_GetAnalysisSettings(const char* key, char16_t* folder,
                                                   VontrixCheckSelection* selection,
                                                   int32_t* selection_tail, uint32_t* mode);
// PID and index of the stored stream entry with sub_guid; an empty GUID gives -1, -1.
// Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key;
// VONTRIX_RESULT_ERROR_SUB_GUID_NOT_FOUND when no entry has that GUID.
VONTRIX_EXPORT int32_t Vontrix_FindSubStream(const char* key, const char* sub_guid, int32_t* pid,
                                             int32_t* index);
// Names the result files of the video or audio stream entries with sub_guid. kind: 0 video,
// 1 audio, 2 video + header. Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND
// for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_SetResultFileNames(const char* key, const char* sub_guid,
                                                  int32_t kind);

// --- Worker launch, probe and liveness ---

// Runs the format probe in the key's slot and waits for it (at least 300,000 ms; a probe that
// outlives the wait is ended). Returns VONTRIX_RESULT_OK; VONTRIX_RESULT_ERROR_GUID_NOT_FOUND
// for an unknown key or when the project was ended while the probe ran;
// VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND, or the worker's probe status, when no stream was
// found; VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY or VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS
// when the worker cannot start.
VONTRIX_EXPORT int32_t Vontrix_GetStreamFormat(const char* key, int32_t wait_ms);
// Returns 1 when both records describe the same input over every stored stream entry (mode 0
// the same entries in the same order, 1 entries of the same kind and shape in any order); the
// new record then takes the stored one's sub-stream GUIDs and format key. Else 0.
VONTRIX_EXPORT int32_t Vontrix_CompareFormats(VontrixProjectInfo* new_info,
                                              const VontrixProjectInfo* stored_info, int32_t mode);
// Waits until the project's worker ends, printing or logging its status line every 2 s.
// Returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_WaitForConsole(const char* key, int32_t print, const char* log_path);
// Workers get no standard channels, so there is no handle to close; a parent handle and a
// process id are stored. Each returns VONTRIX_RESULT_OK, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND
// for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_CloseStdErrHandle(const char* key, int32_t force);
VONTRIX_EXPORT int32_t Vontrix_SetParentHandle(const char* key, uint64_t handle, int32_t pid);
// Copies the project's sub-stream GUIDs into the caller's stored table entries of the same kind
// and PID. Returns 1, or VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_GetSubGuid(const char* key, VontrixStreamTable* table);
// Test start of count workers without slot. Returns VONTRIX_RESULT_OK, or
// VONTRIX_RESULT_ERROR_GUID_NOT_FOUND for an unknown key.
VONTRIX_EXPORT int32_t Vontrix_MT_Test(const char* key, int32_t count);

VONTRIX_EXTERN_C_END
