// Times what users run: the worker VontrixConsole over a clip, started through the library as
// the service starts it, with every video check id selected, the audio checks and the
// loudness of channels 1 and 2 on, and its result files written; against ffmpeg on the same
// clip (decode only, and its analysis filters with ebur128=peak=true and astats). Prints
// frames per second, the cores each run kept busy, the CPU time per frame, the worker's peak
// resident memory (also for SD, 1080p and 2160p clips), and the ratios; one more run asks for the
// OpenCL path (mode word 2) on the machine's OpenCL device, next to the CPU run.
//   bench_video_worker <clip> <scratch folder> [performance priority...]   (default: 0 8)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LoudnessProgram.h"
#include "VontrixAPI.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Where the figures and errors go (the program's own output goes to the workers).
FILE* g_report = stdout;

struct Timing {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the children that ran
    int64_t frames = 0;
    int threads = 0;     // the most threads the worker ran at once
    int64_t peakKb = 0;  // the worker's peak resident memory
};

// The peak resident memory (VmHWM) of a process in kB, 0 when it is gone.
int64_t peakResidentKb(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

double childrenCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}

// Paths here are plain ASCII: the build tree's scratch folder and the clip.
std::vector<char16_t> wide(const std::string& text, size_t room) {
    std::vector<char16_t> out(std::max(room, text.size() + 1), 0);
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

// Runs ffmpeg with the arguments, its output thrown away.
Timing timeFfmpeg(const std::vector<std::string>& args, int64_t frames) {
    std::vector<std::string> all{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Timing t;
    t.frames = frames;
    const double cpu0 = childrenCpuSeconds();
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(g_report, "cannot start ffmpeg\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpuSeconds = childrenCpuSeconds() - cpu0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(g_report, "ffmpeg failed\n");
        std::exit(1);
    }
    return t;
}

// The pid of a VontrixConsole child of ours (a format probe or a worker), or 0.
pid_t workerChild(bool withZombies) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
        if (!f) continue;
        char text[512] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        const char* open = std::strchr(text, '(');
        const char* close = std::strrchr(text, ')');
        int parent = 0;
        char state = 0;
        if (!open || !close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
        if (std::string(open + 1, close) == "VontrixConsole" && parent == getpid() &&
            (withZombies || state != 'Z'))
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

int threadsOf(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// One run of the worker over the clip at the priority, through the library, with a still-image
// reference so that the still-image comparison runs on every picture; with `gpu` every check asks
// for the GPU (mode word 2) and GPU processing is on.
Timing timeWorker(const std::string& clip, const fs::path& scratch, const fs::path& still,
                  int priority, bool gpu = false) {
    const std::string key = "bench" + std::to_string(priority) + (gpu ? "gpu" : "");
    const fs::path folder = scratch / key;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<char16_t> input = wide(clip, 0), dir = wide(folder.string() + "/", 512);
    VontrixProjectInfo info{};
    const double cpu0 = childrenCpuSeconds();
    const auto start = Clock::now();
    int rc = Vontrix_Project_Create(input.data(), dir.data(), &info, key.c_str(), nullptr, nullptr,
                                    VONTRIX_CREATE_WITH_REUSE);
    if (rc != 0) {
        std::fprintf(g_report, "project create failed: %d\n", rc);
        std::exit(1);
    }
    auto settings = std::make_unique<VontrixAnalysisSettings>();
    std::memset(settings.get(), 0, sizeof *settings);
    int audio = 0;
    for (int i = 0; i < info.num_of_video_streams + info.num_of_audio_streams; ++i) {
        const VontrixStreamEntry& e = info.streams[i];
        if (e.kind == VONTRIX_STREAM_VIDEO && !settings->video_sub_guid[0])
            std::memcpy(settings->video_sub_guid, e.sub_guid, sizeof e.sub_guid);
        if (e.kind == VONTRIX_STREAM_AUDIO && audio < VONTRIX_MAX_AUDIO_SUB_STREAMS)
            std::memcpy(settings->audio_sub_guids[audio++], e.sub_guid, sizeof e.sub_guid);
    }
    settings->analysis_mode = audio ? ANALYSE_VIDEO | ANALYSE_AUDIO : ANALYSE_VIDEO;
    settings->performance_priority = priority;
    settings->decoding_offset_frames = -1;
    // The dead-pixel search on every picture, not every second one (its costliest setting).
    settings->qc_paramter_settings[QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK] = 1;
    auto& block = *reinterpret_cast<vontrix::audio::AudioAnalysisBlock*>(settings->audio_block);
    block.lists[0].count = 1;
    std::strncpy(block.lists[0].programs[0].front, "1,2", vontrix::audio::kProgramTextChars);

    // Every check id: checks added later are timed without a change here.
    VontrixCheckSelection selection{};
    std::fill(std::begin(selection.video), std::end(selection.video), gpu ? 2 : 1);
    if (gpu) settings->qc_paramter_settings[QC_SETTING_USE_GPU_PREPROCESSING] = 2;
    std::fill(std::begin(selection.audio_0_8), std::end(selection.audio_0_8), 1);
    std::fill(std::begin(selection.phase_correlation), std::end(selection.phase_correlation), 1);
    std::fill(std::begin(selection.audio_25_28), std::end(selection.audio_25_28), 1);
    selection.audio_integration_time = 100;
    auto stills = std::make_unique<VontrixStillImageDetails>();
    std::memset(stills.get(), 0, sizeof *stills);
    const std::vector<char16_t> path = wide(still.string(), 0);
    std::copy_n(path.begin(), std::min<size_t>(path.size(), VONTRIX_STILL_IMAGE_PATH_UNITS - 1),
                stills->file_names[0]);
    stills->num_of_inputs = 1;
    if ((rc = Vontrix_Project_Init(key.c_str(), settings.get(), &selection, stills.get())) != 0 ||
        (rc = Vontrix_Project_Start(key.c_str())) != 0) {
        std::fprintf(g_report, "project start failed: %d\n", rc);
        std::exit(1);
    }
    VontrixProjectInfo status{};
    bool ran = false;
    Timing t;
    pid_t worker = 0;
    for (int round = 0;; ++round) {
        if (round % 20 == 0) {
            worker = workerChild(false);
            if (worker) t.threads = std::max(t.threads, threadsOf(worker));
        }
        // The peak only grows: the last reading before the worker leaves is close to it.
        if (worker) t.peakKb = std::max(t.peakKb, peakResidentKb(worker));
        Vontrix_GetStatus(key.c_str(), &status);
        ran |= status.is_running != 0;
        // A worker that left without finishing (a crash) reads as not running.
        if (status.is_finished || (!status.is_running && (status.error || ran))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!status.is_finished) {
        std::fprintf(g_report, "the worker failed at frame %lld: error %d (see %s)\n",
                     static_cast<long long>(status.current_frame), status.error, folder.c_str());
        std::exit(1);
    }
    // The worker's CPU time counts once the library has collected it.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (workerChild(true) && Clock::now() < end) {
        Vontrix_GetStatus(key.c_str(), &status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.cpuSeconds = childrenCpuSeconds() - cpu0;
    Vontrix_Project_Terminate(key.c_str());
    const std::string video(settings->video_sub_guid,
                            strnlen(settings->video_sub_guid, sizeof settings->video_sub_guid));
    std::error_code ec;
    t.frames = int64_t(fs::file_size(folder / (video + "_video.bin"), ec) /
                       sizeof(VontrixVideoFrameRecord));
    fs::remove_all(folder, ec);
    return t;
}

void print(const std::string& what, const Timing& t) {
    std::fprintf(g_report, "%-44s %7.1f fps %7.2f s %5.1f cores busy %6.1f CPU ms/frame",
                 what.c_str(), double(t.frames) / t.seconds, t.seconds, t.cpuSeconds / t.seconds,
                 1000 * t.cpuSeconds / double(t.frames));
    if (t.threads) std::fprintf(g_report, " %4d threads", t.threads);
    if (t.peakKb) std::fprintf(g_report, " %6.0f MB peak RSS", double(t.peakKb) / 1024);
    std::fputc('\n', g_report);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s clip scratch-folder [performance priority...]\n", argv[0]);
        return 2;
    }
    const std::string clip = argv[1];
    const fs::path scratch = argv[2];
    std::vector<int> priorities;
    for (int i = 3; i < argc; ++i) priorities.push_back(std::atoi(argv[i]));
    if (priorities.empty()) priorities = {0, 8};

    // The library finds the worker next to itself, as in an installation.
    std::vector<char16_t> bin =
        wide(fs::canonical("/proc/self/exe").parent_path().string() + "/", 1024);
    if (Vontrix_Init_DLL(bin.data()) != 0) {
        std::fprintf(stderr, "library initialisation failed\n");
        return 1;
    }
    // The workers write to the output they inherit: into a file, the report stays readable.
    g_report = fdopen(dup(STDOUT_FILENO), "w");
    const int log =
        open((scratch / "worker_output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!g_report || log < 0) return 1;
    std::fflush(stdout);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // Picture 100 of the clip as the still-image reference.
    const fs::path still = scratch / "still_reference.png";
    timeFfmpeg({"-y", "-i", clip, "-vf", "select=eq(n\\,100)", "-frames:v", "1", still.string()},
               1);
    std::vector<Timing> workers;
    for (int p : priorities) workers.push_back(timeWorker(clip, scratch, still, p));
    // The OpenCL path on the machine's OpenCL device; without a GPU, PoCL's CPU device.
    setenv("VONTRIX_OPENCL_DEVICE_TYPE", "all", 0);
    const Timing opencl = timeWorker(clip, scratch, still, priorities.front(), true);
    const int64_t frames = workers.front().frames;
    const Timing decode = timeFfmpeg({"-i", clip, "-map", "0", "-f", "null", "-"}, frames);
    const Timing filters =
        timeFfmpeg({"-i", clip, "-filter_complex",
                    "[0:v]signalstats,blackdetect,freezedetect,idet,cropdetect[v];"
                    "[0:a]ebur128=peak=true,astats[a]",
                    "-map", "[v]", "-map", "[a]", "-f", "null", "-"},
                   frames);

    double load[3] = {};
    getloadavg(load, 3);
    std::fprintf(g_report, "%s: %lld frames; %u cores, load average %.1f\n", clip.c_str(),
                 static_cast<long long>(frames), std::thread::hardware_concurrency(), load[0]);
    std::fprintf(g_report,
                 "worker: all %d video check ids (cross-frame: sequence and quality score, "
                 "HDR/CIE, dead pixels on every picture, flash/PSE, one still-image reference, "
                 "frame difference), audio checks and loudness\n",
                 int(VONTRIX_VIDEO_CHECK_END));
    print("ffmpeg decode only", decode);
    print("ffmpeg analysis filters (ebur128, astats)", filters);
    for (size_t i = 0; i < priorities.size(); ++i)
        print("VontrixConsole, performance priority " + std::to_string(priorities[i]), workers[i]);
    print("VontrixConsole, OpenCL (mode 2), priority " + std::to_string(priorities.front()),
          opencl);
    std::fprintf(g_report, "OpenCL: %.2f x the CPU run at priority %d (%s)\n",
                 (double(opencl.frames) / opencl.seconds) /
                     (double(workers.front().frames) / workers.front().seconds),
                 priorities.front(), getenv("VONTRIX_OPENCL_DEVICE_TYPE"));
    for (size_t i = 0; i < priorities.size(); ++i) {
        const double fps = double(workers[i].frames) / workers[i].seconds;
        std::fprintf(g_report,
                     "priority %2d: %.2f x the filter chain, %.2f x decode only; CPU per frame "
                     "%.1f x decode only's (target: at most 3)\n",
                     priorities[i], fps / (double(frames) / filters.seconds),
                     fps / (double(frames) / decode.seconds),
                     (workers[i].cpuSeconds / double(workers[i].frames)) /
                         (decode.cpuSeconds / double(decode.frames)));
    }

    // The worker's memory by picture size: 4 s clips of SD, 1080p and 2160p, priority 0.
    struct Size {
        const char* name;
        int w, h;
    };
    for (const Size& z :
         {Size{"SD 720x576", 720, 576}, Size{"1080p", 1920, 1080}, Size{"2160p", 3840, 2160}}) {
        const fs::path sized = scratch / ("clip_" + std::to_string(z.h) + "p25_4s.mp4");
        const std::string size = std::to_string(z.w) + "x" + std::to_string(z.h);
        if (!fs::exists(sized))
            timeFfmpeg({"-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc2=s=" + size + ":r=25:d=4",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=f=1000:r=48000:d=4",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "veryfast",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-ac",
                        "2",
                        "-shortest",
                        sized.string()},
                       1);
        const fs::path sizedStill = scratch / ("still_" + std::to_string(z.h) + ".png");
        timeFfmpeg({"-y", "-i", sized.string(), "-frames:v", "1", sizedStill.string()}, 1);
        const Timing t = timeWorker(sized.string(), scratch, sizedStill, 0);
        const Timing d =
            timeFfmpeg({"-i", sized.string(), "-map", "0", "-f", "null", "-"}, t.frames);
        print(std::string("VontrixConsole ") + z.name + ", priority 0", t);
        std::fprintf(g_report, "  %s: CPU per frame %.1f x ffmpeg's decoding\n", z.name,
                     (t.cpuSeconds / double(t.frames)) / (d.cpuSeconds / double(d.frames)));
    }
    return 0;
}
