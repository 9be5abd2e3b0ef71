// Analyses one file through the library, unchunked and in chunks, and prints the wall time of
// each run until its results are complete, the frames per second and the speed-up.
// Usage: bench_chunks <clip> <installation bin folder> <output folder> <chunk counts...>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VontrixAPI.h"

namespace {

// Widens byte by byte without decoding, which fits ASCII paths.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Every video check id that has a column, audio on.
void selectEverything(VontrixCheckSelection& sel) {
    std::memset(&sel, 0, sizeof sel);
    for (int id = 7; id < 48; ++id) sel.video[id] = 1;
    for (int32_t& w : sel.audio_0_8) w = 1;
    for (int32_t& w : sel.phase_correlation) w = 1;
    for (int32_t& w : sel.audio_25_28) w = 1;
    sel.luma_headroom_level = 966;
    sel.luma_footroom_level = 55;
    sel.chroma_headroom_level = 474;
}

// Runs one project; seconds until it reported the end, or -1.
double analyse(const std::string& clip, const std::string& folder, int chunks, int64_t* frames) {
    // The chunk count names both the project and its output folder, so runs with different counts
    // do not write into the same place.
    const std::string key = "chunks" + std::to_string(chunks);
    std::vector<char16_t> out(512, 0);
    const std::u16string f = widen(folder + "/" + key + "/");
    std::copy(f.begin(), f.end(), out.begin());
    std::system(("mkdir -p '" + folder + "/" + key + "'").c_str());
    auto info = std::make_unique<VontrixProjectInfo>();
    if (Vontrix_Project_Create(widen(clip).c_str(), out.data(), info.get(), key.c_str(), nullptr,
                               nullptr, 0) != 0)
        return -1;
    auto s = std::make_unique<VontrixAnalysisSettings>();
    std::memset(s.get(), 0, sizeof *s);
    int audio = 0;
    for (int i = 0; i < info->num_of_audio_streams + info->num_of_video_streams && i < 40; ++i) {
        const VontrixStreamEntry& e = info->streams[i];
        // The first entry of kind 0 becomes the video input; once its id is filled in, later ones
        // are passed over. Entries of kind 1 are taken up to the sixteenth.
        if (e.kind == 0 && !s->video_sub_guid[0]) std::memcpy(s->video_sub_guid, e.sub_guid, 40);
        if (e.kind == 1 && audio < 16) std::memcpy(s->audio_sub_guids[audio++], e.sub_guid, 40);
    }
    // Audio analysis is requested only when the loop found an audio stream.
    s->analysis_mode = ANALYSE_VIDEO | (audio ? uint32_t(ANALYSE_AUDIO) : 0u);
    s->decoding_offset_frames = -1;
    s->performance_priority = 15;
    s->qc_paramter_settings[QC_SETTING_CHUNKS_PER_FILE] = chunks;
    auto sel = std::make_unique<VontrixCheckSelection>();
    selectEverything(*sel);
    // The clock starts after the project is created, so the time covers Init, Start and the run
    // itself but not Create.
    const auto t0 = std::chrono::steady_clock::now();
    if (Vontrix_Project_Init(key.c_str(), s.get(), sel.get(), nullptr) != 0 ||
        Vontrix_Project_Start(key.c_str()) != 0)
        return -1;
    auto status = std::make_unique<VontrixProjectInfo>();
    for (;;) {
        Vontrix_GetStatus(key.c_str(), status.get());
        // An error alone does not end the wait while the project still runs. With a pause of 50 ms
        // between polls, the measured time can be about that much too long.
        if (status->is_finished || (!status->is_running && status->error)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Taken before the frame count and the teardown, so that neither is timed.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    VontrixFrameResult count{};
    count.kind = VONTRIX_RESULT_VIDEO;
    Vontrix_GetNumOfFrames(key.c_str(), &count);
    *frames = count.frame;
    if (status->error) std::printf("  (run ended with error %d)\n", status->error);
    Vontrix_Project_TerminateAll();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <clip> <bin folder> <output folder> <chunks...>\n",
                     argv[0]);
        return 2;
    }
    std::vector<char16_t> bin(1024, 0);
    const std::u16string b = widen(std::string(argv[2]) + "/");
    std::copy(b.begin(), b.end(), bin.begin());
    if (Vontrix_Init_DLL(bin.data()) != 0) return 1;
    // Holds the time of the latest run with chunk count 0, so 0 has to come before the counts it
    // is compared with. After 60 s unchunked, a run of 20 s prints a speed-up of 3.00; without a
    // base the column shows 1.00.
    double base = 0;
    for (int i = 4; i < argc; ++i) {
        const int chunks = std::atoi(argv[i]);
        int64_t frames = 0;
        const double t = analyse(argv[1], argv[3], chunks, &frames);
        // A run that did not start is reported and the remaining counts are still tried.
        if (t < 0) {
            std::printf("%-24s failed to start\n", (std::to_string(chunks) + " chunks").c_str());
            continue;
        }
        if (chunks == 0) base = t;
        std::printf("%-24s %7.2f s %8.1f fps  %5lld frames  speed-up %.2f\n",
                    chunks ? (std::to_string(chunks) + " chunks").c_str() : "unchunked", t,
                    frames / t, static_cast<long long>(frames), base > 0 ? base / t : 1.0);
        // Shows each row as soon as its run ends, also when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    return 0;
}
