/*
 * Runs one media file through a project split into a given number of chunks and gathers what it
 * leaves behind into one result for the tests to compare. The waits go into the environment first,
 * then the project is created, set up, started and polled until it ends. Files are read while the
 * temporary folder still exists, and the stream results and the after_end hook come before the
 * project is terminated.
 */
#include "ChunkedRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

namespace wt {

namespace {

// The underscore and 16 digits fill positions 0 to 16, so the first non-digit must be at 17, as in
// "_0000000000000010_Frame.bmp". The stream's "_Cie.png" is too short to match.
bool isEventImage(const std::string& ending) {
    // "_" and a 16-digit frame number, then the kind.
    return ending.size() > 18 && ending[0] == '_' &&
           ending.find_first_not_of("0123456789", 1) == 17;
}

}  // namespace

ChunkedRun analyseChunked(const std::string& media, int chunks, const std::string& key,
                          const ChunkedRequest& request) {
    // The coordinator's waits, shortened; the workers inherit them.
    setenv("VONTRIX_CHUNK_POLL_MS", std::to_string(request.poll_ms).c_str(), 1);
    setenv("VONTRIX_CHUNK_FIRST_LOOK_MS", std::to_string(request.first_look_ms).c_str(), 1);
    setenv("VONTRIX_CHUNK_STOP_WAIT_MS", "10000", 1);  // ends once the chunk has finished
    setenv("VONTRIX_CHUNK_FINISH_WAIT_MS", "100", 1);
    setenv("VONTRIX_CHUNK_IDLE_CYCLES", "300", 1);
    ChunkedRun run;
    vt::TempDir dir(key);
    Project p = createProject(media, dir, key);
    EXPECT_EQ(p.create_result, 0) << key;
    VontrixAnalysisSettings s = analysisSettings(p, request.mode);
    s.qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] = chunks;
    s.performance_priority = 4;
    VontrixCheckSelection sel;
    std::memset(&sel, 0, sizeof sel);
    for (int id : request.checks) sel.video[id] = 1;
    sel.luma_headroom_level = 966;
    sel.luma_footroom_level = 55;
    sel.chroma_headroom_level = 474;
    // The hook runs after the defaults are set, so a test can override any of them before Init
    // receives them.
    if (request.prepare) request.prepare(p.key, s, sel);
    EXPECT_EQ(Vontrix_Project_Init(p.key.c_str(), &s, &sel, nullptr), 0);
    EXPECT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    if (request.while_running) request.while_running(p.key, dir.dir());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < end) {
        Vontrix_GetStatus(p.key.c_str(), &run.status);
        // Not running is no reason to stop by itself, because a worker may not have begun yet;
        // only together with an error does it end the wait.
        if (run.status.is_finished || (run.status.is_running == 0 && run.status.error)) break;
        // Taken after the exit test, so the progress of the final status is never included.
        run.progress_before_end = std::max(run.progress_before_end, run.status.progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(run.status.is_finished) << key << " did not finish";
    if (run.status.error != 0) {
        // What the coordinator saw, for the failure message.
        std::ifstream log(dir.dir() + key + "_log.txt");
        for (std::string line; std::getline(log, line);)
            if (line.find("chunk[") != std::string::npos &&
                line.find("Vontrix_") == std::string::npos &&
                line.find("chunk_results") == std::string::npos)
                std::cerr << key << ": " << line << "\n";
    }
    const std::string guid(s.video_sub_guid, strnlen(s.video_sub_guid, 40));
    const std::string bytes = vt::readFile(dir.dir() + guid + "_video.bin");
    // The division drops an incomplete record at the end, and a missing file's empty text gives no
    // records.
    run.records.resize(bytes.size() / sizeof(VontrixVideoFrameRecord));
    std::memcpy(run.records.data(), bytes.data(),
                run.records.size() * sizeof(VontrixVideoFrameRecord));
    run.message_log = vt::readFile(dir.dir() + guid + ".ERROR.log");
    run.dead_pixel_log = vt::readFile(dir.dir() + guid + "_dead_pixel.log");
    for (const auto& item : vt::fs::directory_iterator(dir.path())) {
        const std::string name = item.path().filename().string();
        if (name.rfind(guid, 0) != 0) continue;
        const std::string ending = name.substr(guid.size());
        if (isEventImage(ending)) run.images[ending] = vt::readFile(item.path());
        if (!ending.ends_with("_Cie.png")) continue;
        // Error output is discarded so that it cannot mix with the pixel bytes.
        const vt::CommandResult grey =
            vt::run("ffmpeg -v error -i " + vt::shellQuote(item.path().string()) +
                    " -f rawvideo -pix_fmt gray - 2>/dev/null");
        run.cie[ending] = grey.output;
    }
    Vontrix_GetHdrStreamResults(p.key.c_str(), &run.hdr);
    if (request.after_end) request.after_end(p.key);
    Vontrix_Project_Terminate(p.key.c_str());
    return run;
}

}  // namespace wt
