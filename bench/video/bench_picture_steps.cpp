// CPU milliseconds per picture of each picture-check step and of the block DCT (the engine's and
// the plain per-block transform) on one thread, against ffmpeg's single-threaded decoding of
// the same clip in the same run:
//   bench_picture_steps [clip]   (default: 1080p25 H.264 made by ffmpeg in /tmp)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BlockDct.h"
#include "ColorTables.h"
#include "CpuGpuAnalyzer.h"
#include "WideLoops.h"
#include "YrgbPlanes.h"
#include "checks/CheckStep.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// CPU time of this thread: on a loaded machine, wall time would count the other programs' turns.
struct Clock {
    using time_point = double;
    // Seconds as a double, so subtracting two readings gives a duration directly: 2 s and
    // 500,000,000 ns read as 2.5. Only work done on the calling thread is counted, which is why
    // main calls the engine's steps itself rather than through thread groups.
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
};

// User plus system time of children that have ended and been waited for. A child still running
// adds nothing, so the difference of two readings is meaningful only around a call that waits, as
// std::system does.
double childrenCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}
// The size must agree with the 1920x1080 written out in the ffmpeg commands below, because the raw
// pictures carry no header to check it against.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 50;

double secondsSince(Clock::time_point t) { return Clock::now() - t; }

// One row of the report: seconds adds up over all pictures and is divided by their number only
// when printed.
struct Step {
    const char* name;
    double (*run)(CpuGpuAnalyzer&, AnalysisSlot&, int);
    double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string clip = argc > 1 ? argv[1] : "/tmp/bench_picture_steps_1080p.mp4";
    // The shell's test -s succeeds for an existing, non-empty file, so the clip is encoded only
    // when it is absent or empty. A clip named on the command line skips all of this.
    if (argc < 2 && std::system(("test -s " + clip +
                                 " || ffmpeg -hide_banner -loglevel error "
                                 "-f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                                 std::to_string(kFrames) +
                                 " -c:v libx264 -preset veryfast -pix_fmt yuv420p " + clip)
                                    .c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s\n", clip.c_str());
        return 1;
    }
    // ffmpeg's own single-threaded decoding of the clip.
    const double cpu0 = childrenCpuSeconds();
    // std::system returns after the command has ended, so its CPU time is already in the
    // children's total when it is read next. The null output discards the pictures, leaving
    // decoding as nearly the whole cost.
    if (std::system(
            ("ffmpeg -hide_banner -loglevel error -threads 1 -i " + clip + " -f null - >/dev/null")
                .c_str()) != 0)
        return 1;
    const double decodeSeconds = childrenCpuSeconds() - cpu0;

    // Scaling and converting here gives every clip the same raw layout. This decoding runs in
    // another process, so the thread clock doesn't see it.
    FILE* pipe = popen(("ffmpeg -hide_banner -loglevel error -i " + clip + " -frames:v " +
                        std::to_string(kFrames) + " -f rawvideo -pix_fmt yuv420p -s 1920x1080 -")
                           .c_str(),
                       "r");
    if (!pipe) return 1;
    // 1920 x 1080 gives 2,073,600 luma bytes and 518,400 for each chroma plane, 3,110,400 bytes
    // per picture.
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    std::vector<uint8_t> frame(luma + 2 * chroma);

    EngineProjectSettings settings;
    for (int id : {11, 12, 13, 14, 15, 28, 33, 34, 35, 37, 38, 39, 40, 41, 42, 43})
        settings.video_modes[id] = 1;
    auto slots = std::make_unique<AnalysisSlotTable>();
    vontrix::worker::ColorTables tables;
    vontrix::worker::InitColorMatrices2(tables, 1, vontrix::worker::kSdr, 8, {});
    // The view is built from pointers into tables, so tables must outlive every use of it.
    const ColorLookupView lookup{tables.cr.data(), tables.cb.data(), tables.a.data(),
                                 tables.b.data(),  tables.c.data(),  tables.video_range};
    CpuGpuAnalyzer engine;
    engine.SetupCheckModes(settings, false);
    engine.SelectPreprocessingSteps(settings);
    engine.SetEngineSettings(settings, slots.get(), lookup, 8);

    // The steps run in this order on each picture, after the slot has been preprocessed.
    Step steps[] = {{"gamut", vqa_PerformGamutChecks},
                    {"blanking", vqa_PerformBlankingChecks},
                    {"line errors, interlacing", vqa_PerformInterlaceAndlineErrorChecks},
                    {"DV", vqa_check_dv_errors_cpu},
                    {"DCT noise", vqa_check_dct_noise_cpu},
                    {"Digital Betacam", vqa_check_digi_beta_errors_cpu},
                    {"test pattern, colour frames", vqa_check_test_pattern_cpu}};
    double yrgbSeconds = 0, plainYrgbSeconds = 0;
    std::vector<uint8_t> wideYrgb;
    double fastDct = 0, plainDctSeconds = 0, intake = 0, setup = 0;
    int setups = 0;
    double threadSeconds[kPreprocessingThreadsMax] = {};
    std::vector<uint8_t> plain(luma);
    bool identical = true;
    int frames = 0;
    // A short read ends the loop before the counter moves, so frames counts whole pictures only
    // and is the right divisor for the averages.
    for (; frames < kFrames; ++frames) {
        if (std::fread(frame.data(), 1, frame.size(), pipe) != frame.size()) break;
        EnginePicture p;
        p.frame_number = frames;
        p.pixel_format = AV_PIX_FMT_YUV420P;
        p.width = kWidth;
        p.height = kHeight;
        // The planes point straight into the read buffer, which the next fread overwrites; the
        // picture has to be taken into its slot before then.
        p.planes[0] = frame.data();
        p.planes[1] = frame.data() + luma;
        p.planes[2] = frame.data() + luma + chroma;
        p.pitches[0] = kWidth;
        p.pitches[1] = p.pitches[2] = kWidth / 2;
        const int slot = frames % kAnalysisSlots;
        auto t = Clock::now();
        if (!slots->slots[slot].buffers_made) {
            // A slot's buffers are made (and first touched) once per run: timed apart, and the
            // picture taken again for the per-picture figure.
            engine.TakePictureIntoSlot(p, slot);
            // Each thread's share runs in turn on this thread, so that first use of the buffers
            // falls into the setup figure.
            for (int k = 0; k < engine.m_pre.thread_count; ++k)
                engine.RunPreprocessingSteps(slot, k);
            setup += secondsSince(t);
            ++setups;
            // Restarting the clock keeps the setup out of the intake figure.
            t = Clock::now();
        }
        engine.TakePictureIntoSlot(p, slot);
        intake += secondsSince(t);
        for (int k = 0; k < engine.m_pre.thread_count; ++k) {
            t = Clock::now();
            engine.RunPreprocessingSteps(slot, k);
            threadSeconds[k] += secondsSince(t);
        }
        AnalysisSlot& s = slots->slots[slot];

        if (s.yrgb.exists()) {
            // The Y/R/G/B planes as the processor's widest loops make them, and plainly.
            t = Clock::now();
            YrgbPlanes(lookup, s.analysis, s.yrgb);
            yrgbSeconds += secondsSince(t);
            // The plain run below writes to the same planes, so the first result is copied out
            // before it is lost. The copy is outside both timings.
            wideYrgb.assign(s.yrgb.host, s.yrgb.host + s.yrgb.size);
            VqaForcePlainLoops(true);
            t = Clock::now();
            YrgbPlanes(lookup, s.analysis, s.yrgb);
            plainYrgbSeconds += secondsSince(t);
            // The switch has to go back before the steps below, or they and the following pictures
            // would be timed with plain loops.
            VqaForcePlainLoops(false);
            identical =
                identical && std::memcmp(wideYrgb.data(), s.yrgb.host, wideYrgb.size()) == 0;
        }

        const PlaneView y = PlaneOf(*s.analysis8_ref, 0);
        t = Clock::now();
        PerformDct(*engine.m_dct, y, s.dct.planes[0], s.dct.pitches[0]);
        fastDct += secondsSince(t);
        t = Clock::now();
        // The plain transform gets its own buffer, leaving the engine's result in the slot for the
        // comparison and the check steps.
        PerformDctPlain(*engine.m_dct, y, plain.data(), kWidth);
        plainDctSeconds += secondsSince(t);
        // Compared row by row because the two pitches may differ; bytes beyond the picture width
        // are ignored. After one mismatch the flag stays false for the rest of the run.
        for (int r = 0; r < kHeight && identical; ++r)
            identical = std::memcmp(plain.data() + size_t(r) * kWidth,
                                    s.dct.planes[0] + size_t(r) * s.dct.pitches[0], kWidth) == 0;

        for (Step& st : steps) {
            t = Clock::now();
            st.run(engine, s, 0);
            st.seconds += secondsSince(t);
        }
    }
    pclose(pipe);
    // Without a single picture the averages below would divide by zero.
    if (frames == 0) return 1;
    const double decodeMs = decodeSeconds * 1000 / kFrames;
    // Turns a total into a per-picture figure: 0.5 s over 50 pictures is 10 ms, or 50 % if
    // decoding one takes 20 ms.
    auto line = [&](const char* name, double seconds) {
        const double ms = seconds * 1000 / frames;
        std::printf("  %-30s %8.2f ms  %6.1f %% of decoding\n", name, ms, 100 * ms / decodeMs);
    };
    double load[3] = {};
    getloadavg(load, 3);
    std::printf(
        "%d pictures of %dx%d; ffmpeg decodes one in %.2f CPU ms on one thread; "
        "load average %.1f; CPU time of each step:\n",
        frames, kWidth, kHeight, decodeMs, load[0]);
    if (setups)
        std::printf("  making a slot's buffers, once per slot and run: %.2f ms\n",
                    setup * 1000 / setups);
    line("picture into the slot (4:4:4)", intake);
    for (int k = 0; k < engine.m_pre.thread_count; ++k) {
        const PreprocessingStepFlags& f = engine.m_step_flags[k];
        // The label is put together from the flags of this thread's share, so it follows whatever
        // the engine selected.
        const std::string what = std::string("preprocessing thread ") + std::to_string(k) + ":" +
                                 (f.dct ? " DCT" : "") + (f.dc ? " DC" : "") +
                                 (f.yrgb ? " Y/R/G/B" : "") + " (+ DCT share)";
        line(what.c_str(), threadSeconds[k]);
    }
    line(VqaWideLoops() ? "Y/R/G/B planes (AVX2)" : "Y/R/G/B planes", yrgbSeconds);
    line("Y/R/G/B planes, plain loops", plainYrgbSeconds);
    line("block DCT, engine", fastDct);
    line("block DCT, plain transform", plainDctSeconds);
    // Plain time over engine time: 2 s against 0.5 s prints 4.00x. The verdict also covers the
    // Y/R/G/B comparison above.
    std::printf("  block DCT speed-up %.2fx, results %s\n", plainDctSeconds / fastDct,
                identical ? "identical" : "DIFFERENT");
    // Sums the check steps only; intake, preprocessing and the separate DCT and Y/R/G/B runs are
    // left out.
    double all = 0;
    for (const Step& st : steps) {
        line(st.name, st.seconds);
        all += st.seconds;
    }
    line("all picture-check steps", all);
    // A mismatch also fails the run, so a script can notice it without reading the report.
    return identical ? 0 : 1;
}
