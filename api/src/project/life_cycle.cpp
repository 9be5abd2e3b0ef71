// Project life cycle: create (with format probe and reuse), open, start, terminate, delete.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "project/chunks.h"
#include "project/format_probe.h"
#include "project/project_file.h"
#include "project/project_table.h"
#include "project/worker_process.h"
#include "vontrix/input_ring.h"
#include "vontrix/player.h"
#include "vontrix/sdi_settings.h"
#include "vontrix/strings.h"
#include "vontrix/thresholds.h"

using namespace vontrix::project;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxInputChars = 2047;

// Files a project writes under its own key: the project file, the format probe's files (also
// while still ".tmp") and the probe's log.
constexpr const char* kProjectKeyFiles[] = {"_project.bin",    "_format.bin",     "_format.log",
                                            "_format.bin.tmp", "_format.log.tmp", "_log.txt",
                                            "_error.txt"};
constexpr size_t kMaxFolderChars = 255;

// Appends "/" to the caller's folder text when it lacks a separator. False when it is empty or
// too long for the slot.
bool prepareFolder(char16_t* folder) {
    if (!folder) return false;
    size_t n = wideLength(folder, kMaxFolderChars + 1);
    if (n == 0 || n > kMaxFolderChars) return false;
    if (folder[n - 1] != u'/' && folder[n - 1] != u'\\') {
        if (n == kMaxFolderChars) return false;
        folder[n] = u'/';
        folder[n + 1] = 0;
    }
    return true;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Stream addresses and DekTec inputs change from run to run: never reused.
bool reusableInput(const std::string& input) {
    for (const char* live : {"rtp:", "rtsp:", "udp:", "rtmp:", "DekTecInp"})
        if (startsWith(input, live)) return false;
    return true;
}

std::vector<std::string> projectFilesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (endsWith(e->d_name, kProjectFileSuffix)) names.push_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// A narrow text field that need not hold a terminator.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// Renames the probe's ".tmp" file unless its target already exists.
void keepProbeFile(const std::string& base) {
    std::error_code ec;
    if (!fs::exists(base, ec)) fs::rename(base + ".tmp", base, ec);
}

// True when a project in the table uses key: as its key, or as the GUID of one of its streams
// (probed, or chosen for its run).
bool keyInUse(const char* key) {
    if (findSlot(key, true) >= 0) return true;
    for (int q = 0; q < numSlots(); ++q) {
        const VontrixProjectSlot& s = slot(q);
        if (s.use_count != 0 && vontrix::table::findStreamEntry(s.info, key) >= 0) return true;
    }
    return false;
}

void clearRunFigures(VontrixProjectInfo& pi) {
    pi.progress = pi.is_running = pi.is_finished = pi.event_total = pi.current_frame = 0;
    pi.analysis_fps = 0;
    std::memset(pi.video_events, 0, sizeof pi.video_events);
    std::memset(pi.audio_events, 0, sizeof pi.audio_events);
    std::memset(pi.mos_summary, 0, sizeof pi.mos_summary);
    std::memset(pi.mos_status, 0, sizeof pi.mos_status);
    pi.decoded_video_stream = -1;
    pi.decoded_audio_stream = -1;
}

// A project derived from the project in slot source: only the format record of its project file.
int32_t createDerived(int index, int source, const std::string& key, const std::string& folder,
                      VontrixProjectInfo* info) {
    VontrixProjectSlot& s = slot(index);
    const VontrixProjectSlot& from = slot(source);
    std::string formatKey = keyText(from.info.format_guid);
    if (formatKey.empty() && (from.analysis_mode & DIRECT_DECODING)) {
        // Taken without probe: no format record to start from; the source's own record and
        // input serve (Create copied the input already).
        s.info = from.info;
        clearRunFigures(s.info);
        setKey(s.info.guid, key.c_str());
        *info = s.info;
        return VONTRIX_RESULT_OK;
    }
    int32_t rc = VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (Vontrix_IsValidProjectKey(formatKey.c_str())) {
        std::unique_ptr<VontrixProjectSlot> image(new VontrixProjectSlot());
        std::unique_ptr<VontrixProjectInfo> loaded(new VontrixProjectInfo());
        rc = loadProjectFile(folder, formatKey + kProjectFileSuffix,
                             reinterpret_cast<uint8_t*>(image.get()), loaded.get());
        if (rc == VONTRIX_RESULT_OK) {
            s.info = *loaded;
            clearRunFigures(s.info);
        }
    }
    setKey(s.info.guid, key.c_str());
    std::memcpy(s.input, s.info.input, sizeof s.input);
    *info = s.info;
    return rc;
}

// Loads a project file into a taken slot; the worker it names is not ours to trust.
void adoptImage(int index, const VontrixProjectSlot& image) {
    vontrix::table::loadSlotImage(index, image);
    VontrixProjectSlot& s = slot(index);
    forgetWorker(s, true);
    s.stderr_handle = 0;
    s.use_count = 1;
    Vontrix_ResetThresholds(keyText(s.guid).c_str());
}

bool isChunkSubProjectImage(VontrixProjectSlot& image) {
    const VontrixDecodingOptions& d = decodingOptions(image);
    return d.processes_per_file >= 2 && d.chunk_index != -1;
}

// Removes the project's files: names that begin with one of the prefixes followed by the given
// continuation. ".info" files are never removed.
void deleteResultFiles(const std::string& folder, const std::vector<std::string>& prefixes,
                       const std::vector<std::string>& continuations) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name.find(".info") != std::string::npos) continue;
        for (const std::string& p : prefixes) {
            if (p.empty()) continue;
            for (const std::string& c : continuations)
                if (startsWith(name, p + c)) doomed.push_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : doomed) removeFile(folder + name);
}

// Opens a project from the table or from a project file of the folder. bySubStreams: the key may
// also be one of the project's sub-stream GUIDs.
int32_t openProject(const char* key, char16_t* folder, VontrixProjectInfo* info,
                    bool bySubStreams) {
    TableLock lock;
    vontrix::platform::reapChildren();
    VontrixProjectInfo scratch;
    if (!info) info = &scratch;
    int open = findSlot(key, bySubStreams);
    if (open >= 0) {
        // A project whose every user died is taken over as it stands.
        if (vontrix::table::reclaimDeadUses(open))
            vontrix::table::adoptUse(open);
        else if (!vontrix::table::addUse(open))
            open = -1;  // ended meanwhile: load it from its file like any closed project
    }
    if (open >= 0) {
        Vontrix_GetStatus(keyText(slot(open).guid).c_str(), info);
        VontrixProjectSlot& s = slot(open);
        std::memset(s.thresholds, 0, sizeof s.thresholds);
        return VONTRIX_RESULT_OK;
    }
    std::memset(info, 0, sizeof *info);
    if (emptyKey(key) || !prepareFolder(folder)) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    std::string dir = toUtf8(folder, kMaxFolderChars + 1);

    int32_t index = -1;
    if (vontrix::table::takeSlot(&index, vontrix::table::TakeMode::LoadImage) != VONTRIX_RESULT_OK)
        return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
    std::unique_ptr<VontrixProjectSlot> image(new VontrixProjectSlot());
    std::unique_ptr<VontrixProjectInfo> loaded(new VontrixProjectInfo());
    auto load = [&](const std::string& name) {
        std::memset(image.get(), 0, sizeof *image);
        return loadProjectFile(dir, name, reinterpret_cast<uint8_t*>(image.get()), loaded.get()) ==
               0;
    };

    std::string wanted = keyText(key);
    bool found = Vontrix_IsValidProjectKey(wanted.c_str()) && load(wanted + kProjectFileSuffix);
    if (!found && bySubStreams) {
        for (const std::string& name : projectFilesOf(dir)) {
            if (!load(name) || isChunkSubProjectImage(*image)) continue;
            const VontrixDecodingOptions& d = decodingOptions(*image);
            if (sameKey(d.video_sub_guid, wanted.c_str()) ||
                sameKey(d.audio_sub_guids[0], wanted.c_str())) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        freeSlot(index);
        return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    }
    adoptImage(index, *image);
    Vontrix_GetStatus(keyText(slot(index).guid).c_str(), info);
    info->event_total = 0;
    return VONTRIX_RESULT_OK;
}

int32_t deleteProject(const char* key, char16_t* folder, int32_t what) {
    if (int open = findSlot(key, false); open >= 0) {
        // Users that died (a service killed while its worker ran) no longer keep it open.
        TableLock lock;
        if (!vontrix::table::reclaimDeadUses(open) ||
            Vontrix_Project_Terminate(keyText(slot(open).guid).c_str()) != VONTRIX_RESULT_OK ||
            findSlot(key, false) >= 0)
            return VONTRIX_RESULT_ERROR_CANNOT_DELETE_ACTIVE_PROJECT;
    }
    // Only the project's own key: a sub-stream GUID must never reach another project's files.
    VontrixProjectInfo info;
    if (openProject(key, folder, &info, false) != VONTRIX_RESULT_OK)
        return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(i);
    const VontrixDecodingOptions& d = decodingOptions(s);
    std::string projectKey = keyText(s.guid);
    std::string dir = outputFolder(s);
    std::string video = d.analyse_video ? keyText(d.video_sub_guid) : std::string();
    std::string audio;
    if (d.analyse_audio)
        audio = keyText(d.audio_program_guid_given ? d.audio_program_guid : d.audio_sub_guids[0]);
    std::vector<std::string> recorded;
    for (const char16_t* name : {s.video_file, s.audio_file, s.header_file})
        if (name[0] != 0) recorded.push_back(toUtf8(name, VONTRIX_FOLDER_CHARS));
    Vontrix_Project_Terminate(projectKey.c_str());

    if (what == 0) {
        // Keys may hold "_" and ".", so the files of key "q" are named one by one: a prefix
        // would also take those of project "q_1".
        for (const char* suffix : kProjectKeyFiles) removeFile(dir + projectKey + suffix);
        for (const std::string& name : recorded)
            if (name.find('/') == std::string::npos && name.find(".info") == std::string::npos)
                removeFile(dir + name);
        deleteResultFiles(dir, {video, audio}, {"_", "."});
    } else if (what == 1) {
        deleteResultFiles(dir, {video}, {"_video."});
        deleteResultFiles(dir, {audio}, {"_audio."});
    } else if (what == 2) {
        deleteResultFiles(dir, {video, audio}, {"_audio."});
    }
    return VONTRIX_RESULT_OK;
}

}  // namespace

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_Project_Create(const char16_t* input, char16_t* folder,
                                              VontrixProjectInfo* info, const char* name,
                                              const int32_t* timeout_ms,
                                              const VontrixRawInputParameter* raw, int32_t source) {
    TableLock lock;
    vontrix::platform::reapChildren();
    if (!info) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    std::memset(info, 0, sizeof *info);
    if (!input || input[0] == 0 || !folder || folder[0] == 0)
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    if (numSlots() < 1) return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
    int index = takeSlot();
    if (index < 0) return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
    const uint32_t generation = vontrix::table::slotGeneration(index);
    VontrixProjectSlot& s = slot(index);

    auto refuse = [&](int32_t code) {
        freeSlot(index);
        return code;
    };
    if (!prepareFolder(folder)) return refuse(VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
    std::string dir = toUtf8(folder, kMaxFolderChars + 1);
    if (!isFolder(dir)) return refuse(VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
    if (wideLength(input, kMaxInputChars + 1) > kMaxInputChars)
        return refuse(VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
    std::memcpy(s.input, input, wideLength(input, kMaxInputChars) * sizeof(char16_t));
    std::memcpy(s.output_folder, folder, wideLength(folder, kMaxFolderChars) * sizeof(char16_t));

    std::string key;
    if (name && name[0] != 0) {
        // The key becomes file names: only the safe form is accepted.
        if (!Vontrix_IsValidProjectKey(name)) return refuse(VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
        key = keyText(name);
        // A key held by another slot, as its key or as one of its sub-stream GUIDs, would hide
        // one of the two projects from lookups or hand the other one to this key's callers.
        if (::access((dir + key + kProjectFileSuffix).c_str(), F_OK) == 0 || keyInUse(key.c_str()))
            return refuse(VONTRIX_RESULT_ERROR_GUID_ALREADY_USED);
    } else {
        char guid[40] = {};
        CreateNewGUID(guid);
        key = guid;
    }
    setKey(s.guid, key.c_str());

    try {
        if (source >= 0 && source < numSlots() && source != index) {
            // A derived project that could not be made would hold its slot with no worker.
            int32_t rc = createDerived(index, source, key, dir, info);
            return rc == VONTRIX_RESULT_OK ? rc : refuse(rc);
        }

        s.analysis_mode = source == static_cast<int32_t>(DIRECT_DECODING)
                              ? DIRECT_DECODING
                              : (GET_STREAM_INFO | STORE_FORMAT_FILES);
        if (raw) rawInput(s) = *raw;
        lock.release();

        VontrixDecodingOptions& d = decodingOptions(s);
        int32_t timeout = timeout_ms ? *timeout_ms : d.connection_timeout_ms;
        d.connection_timeout_ms = timeout < 0 ? -1 : timeout;
        if (source == static_cast<int32_t>(DIRECT_DECODING)) {
            setKey(info->guid, key.c_str());
            return VONTRIX_RESULT_OK;
        }

        int32_t rc = Vontrix_GetStreamFormat(key.c_str(), d.connection_timeout_ms);
        lock.acquire();
        // While the probe ran the project may have been ended and its slot given to another:
        // that slot is not ours to fill or free.
        if (!vontrix::table::slotStillHolds(index, generation, key.c_str()))
            return rc != VONTRIX_RESULT_OK ? rc : VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
        if (rc != VONTRIX_RESULT_OK) return refuse(rc);

        std::string base = dir + key;
        std::unique_ptr<VontrixProjectInfo> earlier(new VontrixProjectInfo());
        bool reused = source == VONTRIX_CREATE_WITH_REUSE &&
                      reusableInput(toUtf8(s.input, kMaxInputChars)) &&
                      findReusableProjectFile(dir, s.info, *earlier);
        if (reused) {
            removeFile(base + "_format.bin.tmp");
            removeFile(base + "_format.log.tmp");
            removeFile(base + "_log.txt");
            s.format_reused = 1;
        } else {
            keepProbeFile(base + "_format.bin");
            keepProbeFile(base + "_format.log");
            s.info.decoded_video_stream = -1;
            s.info.decoded_audio_stream = -1;
            saveProjectFile(key.c_str(), true);
            s.format_reused = 0;
        }
        *info = s.info;
        Vontrix_ResetThresholds(key.c_str());
        return VONTRIX_RESULT_OK;
    } catch (...) {
        return VONTRIX_RESULT_ERROR_UNKNOWN_EXCEPTION;
    }
}

VONTRIX_EXPORT int32_t Vontrix_Project_Create_Internal(const char16_t* input, char16_t* folder,
                                                       VontrixProjectInfo* info,
                                                       const VontrixRawInputParameter* raw,
                                                       int32_t source, const char* name) {
    return Vontrix_Project_Create(input, folder, info, name, nullptr, raw, source);
}

VONTRIX_EXPORT int32_t Vontrix_Project_DirectDecoding(const char16_t* input, char16_t* folder,
                                                      VontrixProjectInfo* info,
                                                      VontrixKlvParameter* klv) {
    TableLock lock;
    if (!info) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    std::memset(info, 0, sizeof *info);
    if (!input || input[0] == 0 || wideLength(input, kMaxInputChars + 1) > kMaxInputChars ||
        !folder || folder[0] == 0)
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    int index = takeSlot();
    if (index < 0) return VONTRIX_RESULT_MAX_NUM_OF_PROJECTS_REACHED;
    VontrixProjectSlot& s = slot(index);
    if (!prepareFolder(folder)) {
        freeSlot(index);
        return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    }
    std::memcpy(s.input, input, wideLength(input, kMaxInputChars) * sizeof(char16_t));
    std::memcpy(s.output_folder, folder, wideLength(folder, kMaxFolderChars) * sizeof(char16_t));
    char guid[40] = {};
    CreateNewGUID(guid);
    setKey(s.guid, guid);
    s.analysis_mode = DIRECT_DECODING;
    if (klv) {
        int32_t audioDisplay = 0;
        int32_t delay = -1;
        std::sscanf(fieldText(klv->audio_display_text).c_str(), "%d", &audioDisplay);
        Vontrix_SetKlv_Parameter(guid, klv);
        std::sscanf(fieldText(klv->max_rt_delay_text).c_str(), "%d", &delay);
        const uint32_t delayMs = static_cast<uint32_t>(delay);
        Vontrix_SetMaxRTDelay(guid, &delayMs);
        if (audioDisplay != 0) s.analysis_mode |= DISPLAY_AUDIO;
    }
    setKey(info->guid, guid);
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_Project_Open(const char* key, char16_t* folder,
                                            VontrixProjectInfo* info) {
    return openProject(key, folder, info, true);
}
VONTRIX_EXPORT int32_t Vontrix_Project_Start(const char* key) {
    vontrix::platform::reapChildren();
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    int running = 0, inUse = 0;
    for (int q = 0; q < numSlots(); ++q) {
        if (slot(q).use_count == 0) continue;
        ++inUse;
        if (slot(q).is_analysis_project == 1) ++running;
    }
    if (running >= header().max_running_projects)
        return VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED;

    VontrixProjectSlot& s = slot(i);
    const uint32_t m = s.analysis_settings.analysis_mode;
    s.is_analysis_project =
        (m & (ANALYSE_VIDEO | ANALYSE_AUDIO)) && !(m & DECODE_SINGLE_FRAME) ? 1 : 0;
    s.is_frame_store = (m & DECODE_SINGLE_FRAME) ? 1 : 0;
    s.info.progress = 0;
    s.info.is_finished = 0;
    s.info.error = 0;

    const VontrixDecodingOptions& d = decodingOptions(s);
    int32_t chunks = d.processes_per_file;
    if (chunks > maxChunks(d)) return VONTRIX_RESULT_WRONG_INPUT_PARAMETER;
    if (numSlots() - inUse < chunks + 1) return VONTRIX_RESULT_MAX_NUM_OF_ACTIVE_PROJECTS_REACHED;
    std::string slotKey = keyText(s.guid);
    if (chunks > 0) return startChunkedAnalysis(slotKey.c_str());
    setKey(header().last_started_guid, slotKey.c_str());
    return startProjectWorker(slotKey.c_str());
}

VONTRIX_EXPORT int32_t Vontrix_Project_Terminate(const char* key) {
    TableLock lock;
    vontrix::platform::reapChildren();
    // Ends a project only by its own key, never through one of its sub-stream GUIDs.
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    VontrixProjectSlot& s = slot(i);
    const uint32_t generation = vontrix::table::slotGeneration(i);
    const bool orphaned = vontrix::table::reclaimDeadUses(i);
    const VontrixDecodingOptions& d = decodingOptions(s);
    if (d.analyse_video) s.stderr_handle = 0;
    if (s.ring_user != 0) Vontrix_DecrRingBufferUse(i);
    if (s.ring_owner >= 2) return static_cast<int32_t>(s.ring_owner);
    if (!orphaned) {
        switch (vontrix::table::dropUse(i)) {
            case vontrix::table::UseDrop::Dropped:
                return VONTRIX_RESULT_ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS;
            case vontrix::table::UseDrop::NotInUse:
                return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
            case vontrix::table::UseDrop::LastUse:
                break;
        }
    }

    std::string slotKey = keyText(s.guid);
    saveProjectFile(slotKey.c_str(), false);
    // Frame-store runs on the same video stream end with the project (this one included).
    char videoGuid[40];
    std::memcpy(videoGuid, d.video_sub_guid, sizeof videoGuid);
    for (int q = 0; q < numSlots(); ++q) {
        VontrixProjectSlot& qs = slot(q);
        if (qs.use_count == 0 || qs.is_frame_store != 1 || videoGuid[0] == 0) continue;
        if (!sameKey(decodingOptions(qs).video_sub_guid, videoGuid)) continue;
        TableLock again;
        terminateProjectWorker(keyText(qs.guid).c_str());
    }
    if (!vontrix::table::slotStillHolds(i, generation, slotKey.c_str())) return VONTRIX_RESULT_OK;

    // A chunked main project takes its chunks and its audio sub-project with it.
    if (d.processes_per_file >= 1 && d.chunk_index == -1) {
        for (int c = 0; c <= d.processes_per_file && c < VONTRIX_MAX_CHUNK_GUIDS; ++c) {
            std::string chunkKey = keyText(d.chunk_guids[c]);
            if (chunkKey.empty() || sameKey(chunkKey.c_str(), slotKey.c_str())) continue;
            TableLock again;
            terminateProjectWorker(chunkKey.c_str());
        }
    }
    return terminateProjectWorker(slotKey.c_str());
}

VONTRIX_EXPORT int32_t Vontrix_Project_TerminateAll(void) {
    for (int q = 0; q < numSlots(); ++q)
        if (slot(q).use_count != 0) Vontrix_Project_Terminate(keyText(slot(q).guid).c_str());
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_Project_Delete(const char* key, char16_t* folder, int32_t what) {
    if (!emptyKey(key) || what != 0) return deleteProject(key, folder, what);
    if (!prepareFolder(folder)) return VONTRIX_RESULT_OK;
    std::string dir = toUtf8(folder, kMaxFolderChars + 1);
    int32_t result = VONTRIX_RESULT_OK;
    std::unique_ptr<VontrixProjectSlot> image(new VontrixProjectSlot());
    VontrixProjectInfo loaded;
    for (const std::string& name : projectFilesOf(dir)) {
        std::memset(image.get(), 0, sizeof *image);
        if (loadProjectFile(dir, name, reinterpret_cast<uint8_t*>(image.get()), &loaded) != 0)
            continue;
        std::string projectKey = keyText(loaded.guid);
        if (!Vontrix_IsValidProjectKey(projectKey.c_str())) continue;
        result = deleteProject(projectKey.c_str(), folder, 0);
    }
    return result;
}

}  // extern "C"
