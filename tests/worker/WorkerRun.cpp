/*
 * Takes one analysis through the library from project creation to the worker's end, then reads
 * back what it left in the output folder. runWorker fills project first, derives settings from it
 * and polls status until the run ends. The readers build their file names from the guids in
 * settings, so they find results only once runWorker has filled these.
 */
#include "WorkerRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "LoudnessProgram.h"

namespace wt {

WorkerRun::WorkerRun(const std::string& key) : dir(key) {}

WorkerRun::~WorkerRun() {
    // This body runs before the members are destroyed, so the project is terminated while its
    // folder still exists.
    if (!project.key.empty()) Vontrix_Project_Terminate(project.key.c_str());
}

std::string WorkerRun::videoGuid() const {
    return std::string(settings.video_sub_guid, strnlen(settings.video_sub_guid, 40));
}

std::string WorkerRun::videoBytes() const {
    const vt::fs::path file = dir / (videoGuid() + "_video.bin");
    return vt::fs::exists(file) ? vt::readFile(file) : std::string();
}

std::vector<VontrixVideoFrameRecord> WorkerRun::video() const {
    const std::string bytes = videoBytes();
    // The division drops an incomplete last record: a file of two and a half records gives two.
    std::vector<VontrixVideoFrameRecord> out(bytes.size() / sizeof(VontrixVideoFrameRecord));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof out[0]);
    return out;
}

std::vector<AudioRecord> WorkerRun::audio(int k) const {
    // The merged way names its one file after the audio program.
    const char* name =
        settings.audio_program_guid[0] ? settings.audio_program_guid : settings.audio_sub_guids[k];
    // With an audio program named, k is ignored; otherwise it indexes the guid list unchecked.
    std::string guid(name, strnlen(name, 40));
    const vt::fs::path file = dir / (guid + "_audio.bin");
    std::vector<AudioRecord> out;
    if (!vt::fs::exists(file)) return out;
    const std::string bytes = vt::readFile(file);
    size_t at = 0;
    // Records vary in length with the channel count, so each head must be read before the next
    // record's position is known. Blocks beyond that count stay zero.
    while (at + sizeof(VontrixAudioFrameRecordHead) <= bytes.size()) {
        AudioRecord r{};
        std::memcpy(&r.head, bytes.data() + at, sizeof r.head);
        const size_t size = vontrix_audio_record_size(r.head.channels);
        // A record cut short leaves at on its head, so the check after the loop fails the test
        // while the whole records are still returned.
        if (at + size > bytes.size()) break;
        std::memcpy(&r.channel, bytes.data() + at + sizeof r.head, size - sizeof r.head);
        out.push_back(r);
        at += size;
    }
    EXPECT_EQ(at, bytes.size()) << file;
    return out;
}

std::vector<std::string> WorkerRun::files() const {
    std::vector<std::string> out;
    for (const auto& e : vt::fs::directory_iterator(dir.path()))
        out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the list, and the text allText joins
    // from it, repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string WorkerRun::allText() const {
    std::string out;
    for (const auto& name : files())
        if (vt::fs::is_regular_file(dir / name)) out += vt::readFile(dir / name);
    return out;
}

std::unique_ptr<WorkerRun> runWorker(const std::string& key, const std::string& input,
                                     const RunRequest& request) {
    auto run = std::make_unique<WorkerRun>(key);
    run->project = createProject(input, run->dir, key, nullptr, request.raw);
    EXPECT_EQ(run->project.create_result, 0) << key;
    if (run->project.create_result != 0) return run;
    run->settings = analysisSettings(run->project, request.mode);
    VontrixCheckSelection sel;
    std::memset(&sel, 0, sizeof sel);
    for (int id : request.video_checks) sel.video[id] = 1;
    if (request.audio_checks) {
        std::fill(std::begin(sel.audio_0_8), std::end(sel.audio_0_8), 1);
        std::fill(std::begin(sel.audio_25_28), std::end(sel.audio_25_28), 1);
        sel.audio_integration_time = 100;
        auto& block =
            *reinterpret_cast<vontrix::audio::AudioAnalysisBlock*>(run->settings.audio_block);
        for (auto& list : block.lists) {
            list.count = 1;
            std::strncpy(list.programs[0].front, "1,2", vontrix::audio::kProgramTextChars);
        }
    }
    // Called after the defaults are set and before Init receives them, so the request has the last
    // word.
    if (request.prepare) request.prepare(key, run->settings, sel);
    EXPECT_EQ(Vontrix_Project_Init(key.c_str(), &run->settings, &sel, nullptr), 0) << key;
    EXPECT_EQ(Vontrix_Project_Start(key.c_str()), 0) << key;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout_s);
    // For the first 2 s a worker not yet reported as running is not taken for a dead one.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        Vontrix_GetStatus(key.c_str(), &run->status);
        // A worker that died never reports its end.
        if (run->status.is_finished ||
            (!run->status.is_running && std::chrono::steady_clock::now() > started))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run->finished = run->status.is_finished != 0;
    // The worker reports its end before it leaves; give it the moment to go.
    for (int i = 0; i < 100 && run->status.is_running; i++) {
        // 100 turns of 100 ms add at most 10 s beyond timeout_s.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Vontrix_GetStatus(key.c_str(), &run->status);
    }
    return run;
}

}  // namespace wt
