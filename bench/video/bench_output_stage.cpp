// The serial side of the cross-frame checks: what the analysis output thread does per frame
// (dead-pixel history with full lists, sequence checks and flash classes at 144 pictures per
// second) and the per-picture chromaticity merge into the stream's CIE map, at 1080p. Prints
// frames per second of each against ffmpeg's analysis filter chain on the same picture size,
// run in the same process tree:
//   bench_output_stage [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AnalysisSlot.h"
#include "ColorLookupOf.h"
#include "ColorTables.h"
#include "VqaHelper.h"

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ffmpeg's analysis filters over `frames` generated 1080p pictures; frames per second.
double ffmpegFiltersFps(int frames) {
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=s=1920x1080:r=25 "
        "-frames:v " +
        std::to_string(frames) +
        " -vf signalstats,blackdetect,freezedetect,idet,cropdetect -f null - >/dev/null 2>&1";
    const double t0 = seconds();
    if (std::system(cmd.c_str()) != 0) return 0;
    return frames / (seconds() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;

    // Dead-pixel history: every frame lists 149 positions, a third of them new.
    DeadPixelHistory history;
    double t0 = seconds();
    for (int n = 0; n < frames; ++n) {
        DeadPixelRecord r{};
        r.examined = 1;
        r.frame_number = n;
        r.count = 149;
        for (int i = 0; i < r.count; ++i)
            r.positions[i] = DeadPixelPosition{int16_t((i * 13 + (i % 3 == 0 ? n : 0)) % 1920),
                                               int16_t(i * 7 % 1080), 0};
        history.vqa_push_dead_pixel_history(r);
        history.vqa_count_dead_pixel_repeats(r);
    }
    const double deadFps = frames / (seconds() - t0);

    // Sequence checks with flash classes at 144 pictures per second.
    VqaHelper helper;
    helper.SetFrameRate(144);
    for (int id : {12, 17, 18, 30, 31, 36}) helper.SetCheckMode(id, 1);
    t0 = seconds();
    for (int n = 0; n < frames * 10; ++n) {
        VqaFrameResult w[4] = {};
        w[3].columns[36] = n % 5 == 0 ? 10 : 0;
        helper.vqa_analyse_sequence(w, 4);
    }
    const double sequenceFps = frames * 10 / (seconds() - t0);

    // Chromaticities of a 1080p picture into the stream's map.
    vontrix::worker::ColorTables tables;
    vontrix::worker::InitColorMatrices2(tables, vontrix::worker::kBt709, vontrix::worker::kSdr, 8,
                                        {});
    const ColorLookupView lookup = ColorLookupOf(tables);
    auto slots = std::make_unique<AnalysisSlotTable>();
    VqaBuffer yrgb;
    yrgb.layout = VQA_LAYOUT_YRGB;
    yrgb.flags = VQA_BUFFER_HOST;
    yrgb.geo.width = 1920;
    yrgb.geo.height = 1080;
    yrgb.geo.bytes_per_sample = 1;
    yrgb.geo.bit_depth = 8;
    yrgb.geo.maximum = 256;
    MakeVqaBuffer(yrgb, false);
    for (int p = 1; p < 4; ++p)
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                yrgb.planes[p][int64_t(y) * yrgb.pitches[p] + x] =
                    uint8_t((x * (p + 1) + y) % 220 + 16);
    const int cieFrames = std::max(10, frames / 10);
    t0 = seconds();
    for (int n = 0; n < cieFrames; ++n) AccumulateChromaticity(*slots, lookup, yrgb);
    const double cieFps = cieFrames / (seconds() - t0);

    const double ffmpegFps = ffmpegFiltersFps(std::max(50, frames / 5));
    std::printf("%-44s %10.1f fps\n", "dead-pixel history, 149 positions a frame", deadFps);
    std::printf("%-44s %10.1f fps\n", "sequence checks and flash classes at 144", sequenceFps);
    std::printf("%-44s %10.1f fps\n", "CIE chromaticities and merge, 1080p", cieFps);
    std::printf("%-44s %10.1f fps\n", "ffmpeg analysis filters, 1080p", ffmpegFps);
    if (ffmpegFps > 0)
        std::printf("serial stage / filter chain: history %.1f, sequence %.1f, CIE %.2f\n",
                    deadFps / ffmpegFps, sequenceFps / ffmpegFps, cieFps / ffmpegFps);
    return 0;
}
