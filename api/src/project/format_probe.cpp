// Format probe: the worker's probe run, its result in the project record, the comparison of two
// input formats and the reuse search built on it.
#include "project/format_probe.h"

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "project/project_file.h"
#include "project/project_table.h"
#include "project/worker_process.h"
#include "vontrix/strings.h"

using namespace vontrix::project;

namespace {

// Finds out what streams an input has and recognises inputs that were analysed before.
// Vontrix_GetStreamFormat runs a worker on the project's slot, waits for it and judges the outcome
// by the stream counts, which Vontrix_SetStreamInfo writes. Vontrix_CompareFormats decides whether
// two records describe the same input and, if so, carries the stored GUIDs over to the new one.
// findReusableProjectFile applies it to the project files of a folder and stops at the first that
// fits.
constexpr int64_t kAsiPollMs = 500;
constexpr int64_t kAsiProbeEndMs = 10000;  // a DekTec probe that found its format ends by then

bool endsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool sameEntryApartFromGuid(const VontrixStreamEntry& a, const VontrixStreamEntry& b) {
    constexpr size_t guid = sizeof a.sub_guid;
    // Skips the GUID by its size, so sub_guid must stay the first member. All other bytes count,
    // including those behind the end of a text, so both entries must have been filled the same
    // way.
    return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + guid,
                       reinterpret_cast<const uint8_t*>(&b) + guid, sizeof a - guid) == 0;
}

// The looser test: it ignores the remaining fields, and the stream kind is left to the caller.
bool sameStreamShape(const VontrixStreamEntry& a, const VontrixStreamEntry& b) {
    return a.pid == b.pid && a.program == b.program && a.width == b.width && a.height == b.height &&
           std::strncmp(a.codec_name, b.codec_name, sizeof a.codec_name) == 0 &&
           std::strncmp(a.sample_or_pixel_format, b.sample_or_pixel_format,
                        sizeof a.sample_or_pixel_format) == 0;
}

}  // namespace

namespace vontrix::project {

// Changes newInfo and found only on a match. Files are tried in directory order, which is not
// sorted, so with several matches the choice is arbitrary.
bool findReusableProjectFile(const std::string& folder, VontrixProjectInfo& newInfo,
                             VontrixProjectInfo& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::unique_ptr<VontrixProjectSlot> image(new VontrixProjectSlot);
    std::unique_ptr<VontrixProjectInfo> loaded(new VontrixProjectInfo);
    std::unique_ptr<VontrixProjectInfo> candidate(new VontrixProjectInfo);
    bool result = false;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!endsWith(name, kProjectFileSuffix)) continue;
        // A fresh buffer for every file: a short file must not inherit the last one's bytes.
        std::memset(image.get(), 0, sizeof *image);
        if (loadProjectFile(folder, name, reinterpret_cast<uint8_t*>(image.get()), loaded.get()) !=
            0)
            continue;
        *candidate = newInfo;
        // Works on candidate because a match overwrites its GUIDs, and the file can still be
        // turned down below; newInfo would then keep the GUIDs of a rejected project.
        if (Vontrix_CompareFormats(candidate.get(), loaded.get(), 0) != 1) continue;
        if (image->guid[0] != 0) {
            int holder = findSlot(keyText(image->guid).c_str(), false);
            // A file whose key is held by a live single-frame decoder is passed over, as it
            // belongs to a helper run and not to an analysis to be reused.
            if (holder >= 0 && slot(holder).analysis_mode == DECODE_SINGLE_FRAME) continue;
        }
        newInfo = *candidate;
        found = *loaded;
        result = true;
        break;
    }
    ::closedir(dir);
    return result;
}

}  // namespace vontrix::project

extern "C" {

VONTRIX_EXPORT int32_t Vontrix_SetStreamInfo(const char* key, const VontrixStreamInfo* info) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (!info) return VONTRIX_RESULT_OK;
    VontrixProjectSlot& s = slot(i);
    VontrixProjectInfo& pi = s.info;
    pi.probe_status = info->status;
    std::memcpy(pi.input, s.input, sizeof pi.input);
    pi.file_size = info->file_size;
    setKey(pi.format_guid, key);
    // hours, minutes, seconds, milliseconds, in 32-bit arithmetic as the record always had it
    uint32_t ms = ((static_cast<uint32_t>(info->start_time[0]) * 60u +
                    static_cast<uint32_t>(info->start_time[1])) *
                       60u +
                   static_cast<uint32_t>(info->start_time[2])) *
                      1000u +
                  static_cast<uint32_t>(info->start_time[3]);
    // For example 1 h 2 min 3 s 4 ms gives 3723 s and so 3723004. The sum is unsigned, so
    // overflowing values wrap around in a defined way.
    pi.start_time_ms = static_cast<int32_t>(ms);
    std::memset(pi.format_name, 0, sizeof pi.format_name);
    // Copies at most one character less than the field holds, and the cleared field supplies the
    // terminator.
    std::memcpy(pi.format_name, info->format_name,
                strnlen(info->format_name, sizeof pi.format_name - 1));
    pi.reserved_4340 = -1;
    // Reset before the early return below, so a probe without streams leaves both at 0, which
    // Vontrix_GetStreamFormat reports as an error.
    pi.num_of_audio_streams = 0;
    pi.num_of_video_streams = 0;
    // Keeps the copy within the record's stream table, whatever count the caller gives.
    int n = info->num_of_streams > VONTRIX_MAX_STREAMS ? VONTRIX_MAX_STREAMS : info->num_of_streams;
    if (n < 1 || !info->streams) return VONTRIX_RESULT_OK;
    std::memcpy(pi.streams, info->streams, static_cast<size_t>(n) * sizeof(VontrixStreamEntry));
    for (int k = 0; k < n; ++k) {
        // A sub-stream GUID equal to a live project key would lead that key's callers here.
        while (pi.streams[k].sub_guid[0] != 0 && findSlot(pi.streams[k].sub_guid, false) >= 0)
            CreateNewGUID(pi.streams[k].sub_guid);
        // Streams of other kinds stay in the table but enter neither count.
        if (pi.streams[k].kind == VONTRIX_STREAM_VIDEO)
            ++pi.num_of_video_streams;
        else if (pi.streams[k].kind == VONTRIX_STREAM_AUDIO)
            ++pi.num_of_audio_streams;
    }
    return VONTRIX_RESULT_OK;
}

// Returns 1 for the same input, else 0. Mode 0 wants equal streams in equal order. Other modes
// look for each new stream at any position and accept extra stored ones, so video, audio matches a
// stored audio, video, data.
VONTRIX_EXPORT int32_t Vontrix_CompareFormats(VontrixProjectInfo* new_info,
                                              const VontrixProjectInfo* stored_info, int32_t mode) {
    if (!new_info || !stored_info) return 0;
    const VontrixProjectInfo& S = *stored_info;
    // Compares the whole field, so the bytes behind the end of the name must agree too; both
    // records need them cleared alike.
    if (std::memcmp(new_info->input, S.input, sizeof S.input) != 0) return 0;
    // A new size of -1 means unknown and fits any stored size.
    if (new_info->file_size != -1 && new_info->file_size != S.file_size) return 0;
    if (new_info->num_of_audio_streams != S.num_of_audio_streams) return 0;
    // Work on a copy: the new record changes only when both describe the same input.
    std::unique_ptr<VontrixProjectInfo> N(new VontrixProjectInfo(*new_info));
    const int n = vontrix::table::storedStreams(*N);
    const int stored = vontrix::table::storedStreams(S);
    if (mode == 0 && n != stored) return 0;
    for (int i = 0; i < n; ++i) {
        VontrixStreamEntry& mine = N->streams[i];
        if (mode == 0) {
            if (!sameEntryApartFromGuid(mine, S.streams[i])) return 0;
            std::memcpy(mine.sub_guid, S.streams[i].sub_guid, sizeof mine.sub_guid);
        } else {
            int j = 0;
            while (j < stored &&
                   (S.streams[j].kind != mine.kind || !sameStreamShape(mine, S.streams[j])))
                ++j;
            // One stream without a counterpart rejects the record; the GUIDs already taken over
            // are lost with the copy.
            if (j == stored) return 0;
            std::memcpy(mine.sub_guid, S.streams[j].sub_guid, sizeof mine.sub_guid);
        }
    }
    std::memcpy(N->format_guid, S.format_guid, sizeof N->format_guid);
    *new_info = *N;
    return 1;
}

VONTRIX_EXPORT int32_t Vontrix_GetStreamFormat(const char* key, int32_t wait_ms) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    std::string slotKey = keyText(slot(i).guid);
    // Key and generation are noted before the wait, so that afterwards it can be told whether the
    // slot still belongs to this project.
    const uint32_t generation = vontrix::table::slotGeneration(i);
    WorkerIdentity probe;
    int32_t rc = startConsoleProcess(slotKey, i, &probe);
    if (rc != VONTRIX_RESULT_OK) return rc;
    VontrixProjectSlot& s = slot(i);
    recordWorker(s, probe);
    // wait_ms can only lengthen the wait; smaller values are raised to kProbeWaitMs.
    int64_t wait = wait_ms > kProbeWaitMs ? wait_ms : kProbeWaitMs;

    if (toUtf8(s.input, 9) == "DekTecInp") {
        // Cleared so that a mark left by an earlier probe does not end the loop at once.
        s.asi_format_found = 0;
        // Ends when the format is reported, the time is used up or the worker has died, checked
        // every 500 ms.
        for (int64_t elapsed = 0;
             s.asi_format_found == 0 && elapsed < wait && vontrix::platform::isAlive(probe);
             elapsed += kAsiPollMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kAsiPollMs));
        vontrix::platform::waitForExit(probe, kAsiProbeEndMs);
    } else {
        vontrix::platform::waitForExit(probe, wait);
    }
    // A probe that outlived its wait must not write into a slot that may be reused.
    vontrix::platform::terminateProcess(probe);
    // The wait was without the lock: the project may have been ended and its slot retaken.
    TableLock lock;
    // Must come before any write: if the slot has been given to another project, its worker record
    // and keys would be damaged.
    if (!vontrix::table::slotStillHolds(i, generation, slotKey.c_str()))
        return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    forgetWorker(s, false);

    // No streams means failure. The probe's own status is preferred, as it names the cause more
    // closely than the general code.
    if (s.info.num_of_video_streams == 0 && s.info.num_of_audio_streams == 0)
        return s.info.probe_status != 0 ? s.info.probe_status
                                        : VONTRIX_RESULT_ERROR_NO_VIDEO_OR_AUDIO_FOUND;
    setKey(s.guid, slotKey.c_str());
    setKey(s.info.guid, slotKey.c_str());
    return VONTRIX_RESULT_OK;
}

VONTRIX_EXPORT int32_t Vontrix_GetSubGuid(const char* key, VontrixStreamTable* table) {
    int i = findSlot(key, false);
    if (i < 0) return VONTRIX_RESULT_ERROR_GUID_NOT_FOUND;
    if (!table) return 1;
    const VontrixProjectInfo& pi = slot(i).info;
    const int mine = vontrix::table::storedStreams(pi);
    const int theirs = vontrix::table::storedStreams(table->streams, VONTRIX_MAX_STREAMS);
    // Streams are paired by kind and pid, not by position, so the caller's table may be in another
    // order. Entries without a partner keep their GUID, and the result is 1 either way.
    for (int k = 0; k < mine; ++k)
        for (int t = 0; t < theirs; ++t) {
            VontrixStreamEntry& e = table->streams[t];
            if (e.kind == pi.streams[k].kind && e.pid == pi.streams[k].pid)
                std::memcpy(e.sub_guid, pi.streams[k].sub_guid, sizeof e.sub_guid);
        }
    return 1;
}

}  // extern "C"
