// Runs the video check engine over raw frames read from standard input, the way the analysis
// threads do (preprocessing group, then one analysis group per picture in flight), and prints
// the pictures per second.
//   ffmpeg -i clip -f rawvideo -pix_fmt yuv420p - | bench_video_engine 1920 1080 [groups threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "AnalysisThreadGroup.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s width height [analysis-groups threads-per-group]\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    const int groupsCount = argc > 3 ? std::atoi(argv[3]) : 4;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 6;
    const size_t lumaBytes = size_t(w) * h, chromaBytes = size_t(w / 2) * (h / 2);
    const size_t frameBytes = lumaBytes + 2 * chromaBytes;

    EngineProjectSettings settings;
    for (int id : {7, 8, 9, 10, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30}) settings.video_modes[id] = 1;
    auto slots = std::make_unique<AnalysisSlotTable>();
    CpuGpuAnalyzer engine;
    engine.SetupCheckModes(settings, false);
    engine.SelectPreprocessingSteps(settings);
    engine.SetEngineSettings(settings, slots.get(), ColorLookupView{}, 8);

    std::unique_ptr<AnalysisThreadGroup> pre[kAnalysisSlots];
    for (auto& g : pre) {
        g = std::make_unique<AnalysisThreadGroup>();
        g->thread_count = engine.m_pre.thread_count;
        CreatePreprocessingGroupThreads(*g, engine);
    }
    std::vector<std::unique_ptr<AnalysisThreadGroup>> groups(static_cast<size_t>(groupsCount));
    for (auto& g : groups) {
        g = std::make_unique<AnalysisThreadGroup>();
        g->thread_count = threads;
        CreateAnalysisGroupThreads(*g, engine);
    }
    // Decoded frames stay alive while their picture is in flight, as queue entries do.
    std::vector<std::vector<uint8_t>> ring(kAnalysisSlots, std::vector<uint8_t>(frameBytes));
    std::vector<bool> busy(groups.size(), false);
    int64_t blackSum = 0, frames = 0;
    auto collect = [&](size_t a) {
        if (!busy[a]) return;
        bool all = false;
        int job = CollectGroup(*groups[a], &all);
        blackSum += slots->slots[job].result.columns[7];
        busy[a] = false;
    };
    auto start = std::chrono::steady_clock::now();
    for (int n = 0;; ++n) {
        int slot = n % kAnalysisSlots;
        size_t a = size_t(n) % groups.size();
        collect(a);
        std::vector<uint8_t>& buf = ring[size_t(slot)];
        if (std::fread(buf.data(), 1, frameBytes, stdin) != frameBytes) break;
        EnginePicture p;
        p.frame_number = n;
        p.pixel_format = AV_PIX_FMT_YUV420P;
        p.width = w;
        p.height = h;
        p.planes[0] = buf.data();
        p.planes[1] = buf.data() + lumaBytes;
        p.planes[2] = buf.data() + lumaBytes + chromaBytes;
        p.pitches[0] = w;
        p.pitches[1] = p.pitches[2] = w / 2;
        engine.TakePictureIntoSlot(p, slot);
        StartGroup(*pre[size_t(slot)], slot);
        bool all = false;
        CollectGroup(*pre[size_t(slot)], &all);
        StartGroup(*groups[a], slot);
        busy[a] = true;
        ++frames;
    }
    for (size_t a = 0; a < groups.size(); ++a) collect(a);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames %lld  seconds %.2f  fps %.1f  (blackness sum %lld)\n", (long long)frames, s,
                frames / s, (long long)blackSum);
    return 0;
}
