// One analysis through the library as the service runs it, chunked or not, and what it left
// for a client: the main project's records, side files and images. The project and its
// folder end when the run returns.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VontrixAPI.h"
#include "WorkerProject.h"

namespace wt {

struct ChunkedRun {
    std::vector<VontrixVideoFrameRecord> records;
    VontrixProjectInfo status{};
    int32_t progress_before_end = 0;  // the highest progress read while the run was not finished
    std::string message_log;
    std::string dead_pixel_log;
    std::map<std::string, std::string> cie;     // "_Cie.png" pictures as grey bytes, by ending
    std::map<std::string, std::string> images;  // event images by name ending, their bytes
    VontrixHdrStreamResults hdr{};
};

struct ChunkedRequest {
    std::vector<int> checks;  // video check ids switched on
    uint32_t mode = ANALYSE_VIDEO;
    int poll_ms = 200;      // the coordinator's longest wait for a chunk to move
    int first_look_ms = 0;  // the coordinator's first look at the chunks comes this late
    // Settings, selection and rules before the start (key: the main project's).
    std::function<void(const std::string& key, VontrixAnalysisSettings&, VontrixCheckSelection&)>
        prepare;
    // Runs once the project started (key, output folder with '/').
    std::function<void(const std::string& key, const std::string& folder)> while_running;
    // Runs after the end, while the project is still open.
    std::function<void(const std::string& key)> after_end;
};

// Analyses media in `chunks` chunks (0: one worker) and waits for the end.
ChunkedRun analyseChunked(const std::string& media, int chunks, const std::string& key,
                          const ChunkedRequest& request);

}  // namespace wt
