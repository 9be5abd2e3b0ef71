// The service's handle on one analysis project of the library: opens or creates the project,
// applies a request's threshold rules, runs the project actions and stops the project.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "InstanceLock.h"
#include "VontrixAPI.h"
#include "core/Request.h"
#include "core/Response.h"

namespace Poco {
class Logger;
}

namespace sarnel::projects {

// Source name of the log lines of a project instance.
inline constexpr const char* kInstanceLogSource = "VAPI";

enum VAPIInstanceState : int32_t { CLOSED = 0, PAUSED = 1, OPEN = 2, ANALYZING = 3 };

const char* stateText(int32_t state);

// The project key of a request: the id alone for a live input or without a program, else
// id + "_" + program. Throws VAPIException(6) for an id the library could not take as a key
// or folder name.
std::string makeInstanceKey(const core::Request& request);

class VAPIInstance {
  public:
    VAPIInstance(const core::Request& request, std::string key);
    ~VAPIInstance();
    VAPIInstance(const VAPIInstance&) = delete;
    VAPIInstance& operator=(const VAPIInstance&) = delete;

    void touch();
    std::string getId() const { return m_id; }
    const std::string& key() const { return m_key; }
    int32_t getState() const { return m_state.load(); }
    int64_t getLastUse() const { return m_lastUse.load(); }
    bool dumpPoolInfo() const { return m_dumpPoolInfo.load(); }
    void setDumpPoolInfo(bool flag) { m_dumpPoolInfo = flag; }

    // Runs one request under the instance's lock (shared for a progress poll that changes
    // nothing, else exclusive). Null when the pool retired this instance after the request
    // found it: the caller looks the key up again.
    core::ResponsePtr process(const core::Request& request);

    // Stops the project for the pool (eviction, Delete, shut-down) and retires the instance,
    // so that a request still holding it goes back to the pool. `wait` false: gives up at once
    // when another request is running on the instance.
    bool close(bool wait = true);
    // Ends a format probe that a request on this instance is waiting for, without the
    // instance's lock: that request then fails at once and lets go of the lock.
    void endProbe();
    // Marks the instance dropped from the pool without stopping its project.
    void retire();
    // True while another request runs on the instance.
    bool busy();
    // Requests that hold the instance: counted by the pool under its lock when it hands the
    // instance out, so that an instance found but not yet locked is never taken for idle.
    void acquire() { ++m_users; }
    void release() { --m_users; }
    bool inUse() const { return m_users.load() > 0; }

    bool terminate();
    core::ResponsePtr deleteResults(const core::Request& request);
    core::ResponsePtr removeFolder(const core::Request& request);

    std::string information() const;
    int32_t logProjectsStatus();

    std::string videoSubGuid(int32_t program) const;
    std::string audioSubGuid(int32_t program) const;

  private:
    using Lock = std::unique_lock<InstanceLock>;

    // What a status query says, as the progress poll reads it.
    struct ProgressReading {
        int32_t running = 0, finished = 0, error = 0, progress = 0;
    };
    // The answer of a poll of the closed project and the version of the project file it was
    // read from: every poll of that version answers the same.
    struct ProgressSnapshot {
        std::string path;
        FileIdentity file;
        ProgressReading reading;
        int32_t status = 0, percent = 0;
        std::string reason;
    };

    void setProjectFolder();
    void openProject(const core::Request& request);
    bool createProject(const core::Request& request);
    void decodeFirstThumbnails();
    core::ResponsePtr dispatch(const core::Request& request);

    // Start, resume, pause.
    void restartIfPausedBefore();
    core::ResponsePtr start(const core::Request& request);
    core::ResponsePtr resume(const core::Request& request);
    core::ResponsePtr pause(const core::Request& request);

    // Thresholds.
    int applyThresholds(const core::Request& request);
    bool setThreshold(const core::ThresholdSetting& rule);
    // Why the library may have refused the rule, for the Start's warnings.
    static std::string thresholdRefusal(const core::ThresholdSetting& rule, int32_t code);

    // Queries.
    core::ResponsePtr getProgress(const core::Request& request);
    // A progress poll answered under the shared lock: a running project's status, or a closed
    // project whose file is the version of the snapshot. Null when the exclusive path must
    // answer (the poll closes the project, or the snapshot may be out of date).
    core::ResponsePtr pollProgress(const core::Request& request);
    void logReading(const ProgressReading& reading);
    // True while the library's table holds a project of the key (this process's or another's).
    bool heldByLibrary() const;
    std::string projectFilePath() const;
    core::ResponsePtr getResults(const core::Request& request);
    core::ResponsePtr getSyntaxErrors(const core::Request& request);
    // True once the project is known to have been started for an analysis (not only probed).
    bool analysisStarted();
    // The input as the probe found it, with a resource id and MediaInfo's profile and version.
    core::ResponsePtr getFileInfo(const core::Request& request);

    // Frame images (VAPIFrames.cpp): the file of one image as the reply body.
    core::ResponsePtr decodeFrame(const core::Request& request);
    core::ResponsePtr decodeWaveForm(const core::Request& request);
    core::ResponsePtr decodeThumbnail(const core::Request& request);
    core::ResponsePtr getThumbnail(const core::Request& request);
    core::ResponsePtr getGlobalCIE(const core::Request& request);
    // Has the library make the frame's images; which: 0 frame, 1 waveform, 2 thumbnail.
    core::ResponsePtr decodeImage(const core::Request& request, int which, uint32_t timeout_ms);
    // Which frames a decode may ask for, when the asked one is not among them.
    std::string frameRangeText(const core::Request& request) const;

    // Whole-project results (VAPIProjectResults.cpp): the HDR stream record and the dead pixels.
    core::ResponsePtr getHdrResults(const core::Request& request);
    core::ResponsePtr getDeadPixelCoordinates(const core::Request& request);
    core::ResponsePtr processDeadPixelCoordinates(const core::Request& request);

    // Throws VAPIException(code, short text) after logging "Error on <call>() code name".
    [[noreturn]] void fail(const char* call, int32_t code);
    // The same with a text that says what went wrong; the log line carries it too.
    [[noreturn]] void fail(const char* call, int32_t code, const std::string& text);
    // What the client reads when the input of a new project could not be probed: the masked
    // input name and the worker's reason.
    std::string createFailureText(const core::Request& request, int32_t code) const;
    // Why the project's analysis ended with the error code, as the worker stored it.
    std::string runFailureText(int32_t code) const;
    // A Start of this id naming another input than the project's is refused.
    void refuseOtherInput(const core::Request& request) const;
    // A Start refused after this request created the project folder leaves nothing behind.
    void discardRefusedStart();
    // Waits for the workers that write into the project folder, then removes it for good
    // (bounded).
    void endFolderWriters() const;
    // Why the library refused the records of a Start (34): no check of a kind the input has.
    std::string noAnalysisText(const core::Request& request) const;
    // Every library slot is taken: gives back what this request made (the project, and its
    // folder when this request created it) and refuses with "retry later".
    [[noreturn]] void refuseForLackOfSlots(int32_t code);
    void refuseRepeatedProbe(const core::Request& request);
    // True when the library knows the key only as a stream GUID of another project (whose
    // status goes to *seen when given).
    bool namesAnotherProject(VontrixProjectInfo* seen = nullptr) const;
    [[noreturn]] void refuseAnotherProject(const std::string& action);
    // A copy of the project folder with room for the separator the library may add.
    std::u16string folderBuffer() const;

    const std::string m_id;
    const std::string m_key;
    VontrixRawInputParameter m_rawInput{};
    std::atomic<int64_t> m_lastUse;
    std::atomic<int32_t> m_state{CLOSED};
    std::u16string m_input;
    std::u16string m_folder;
    std::string m_folderUtf8;
    std::unique_ptr<VontrixProjectInfo> m_info;
    Poco::Logger& m_logger;
    InstanceLock m_mutex;
    const std::chrono::steady_clock::time_point m_refreshTime;
    std::atomic<bool> m_dumpPoolInfo{false};
    std::atomic<int> m_users{0};
    bool m_retired = false;              // guarded by m_mutex
    bool m_analysisStarted = false;      // guarded by m_mutex; a started analysis stays started
    bool m_madeFolder = false;           // guarded by m_mutex; this request created the folder
    std::atomic<bool> m_probing{false};  // a request waits in the library's format probe
    // The input whose project could not be made, and why (0: none): a later query answers
    // with that failure instead of probing the input once more; only a Start tries again.
    std::u16string m_failedInput;  // guarded by m_mutex
    int32_t m_failedCode = 0;      // guarded by m_mutex
    std::string m_failedText;      // guarded by m_mutex
    // The rules of this request that the library refused, each with why (for the Start reply).
    std::vector<std::string> m_refusedRules;  // guarded by m_mutex
    // Written under the exclusive lock, read under the shared one.
    std::optional<ProgressSnapshot> m_snapshot;
    // The last exclusive poll's reading and answer, for the snapshot.
    ProgressReading m_lastReading;
    int32_t m_lastStatus = 0, m_lastPercent = 0;
    std::string m_lastReason;
};

}  // namespace sarnel::projects
