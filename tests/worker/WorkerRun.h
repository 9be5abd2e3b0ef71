// One whole analysis of the real worker over a file, with its check selection and threshold
// rules, and what it left behind: status, result records and the files of its output folder.
// The run owns its project: leaving scope terminates the worker and removes the folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "vontrix/results.h"

namespace wt {

struct AudioRecord {
    VontrixAudioFrameRecordHead head;
    VontrixAudioChannelBlock channel[VONTRIX_MAX_AUDIO_CHANNELS];
};

struct RunRequest {
    uint32_t mode = ANALYSE_VIDEO;
    std::vector<int> video_checks;  // check ids switched on (CPU)
    bool audio_checks = false;      // every audio check on, one program per stream ("1,2")
    // Changes settings, selection or rules before the start (key: the project's).
    std::function<void(const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection&)>
        prepare;
    int timeout_s = 90;
    // The raw-input record of a live input (a replayed capture file), or none.
    const VontrixRawInputParameter* raw = nullptr;
};

class WorkerRun {
  public:
    explicit WorkerRun(const std::string& key);
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    vt::TempDir dir;
    Project project;
    VontrixAnalysisSettings settings{};
    VontrixProjectInfo status{};
    bool finished = false;  // the worker reported its end within the time-out

    std::string videoGuid() const;
    std::vector<VontrixVideoFrameRecord> video() const;
    std::string videoBytes() const;
    // Records of the k-th analysed audio stream (of the audio program when one is named).
    std::vector<AudioRecord> audio(int k) const;
    // Names of the files in the output folder.
    std::vector<std::string> files() const;
    // Every file of the output folder, concatenated.
    std::string allText() const;
};

// Creates the project (probe included), starts it with the request and waits for its end.
std::unique_ptr<WorkerRun> runWorker(const std::string& key, const std::string& input,
                                     const RunRequest& request);

}  // namespace wt
