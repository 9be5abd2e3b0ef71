// The OpenCL path of the check engine on PoCL's CPU device: the runtime loaded at run time,
// its error names, platform selection by device type, the carried program and its build
// failures, and the core promise: every check with a kernel gives, picture by picture, the
// bytes its CPU twin gives, also when a kernel fails mid-run (the picture is measured again
// on the CPU).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "EngineHarness.h"
#include "opencl/OclVqaEngine.h"

using namespace vontrix::opencl;

namespace {

// Checks whose steps or preprocessing (block DCT: 12, 28, 37; Y/R/G/B and its filter: 33-35,
// 45, 46) have a kernel, and the ones they need beside them.
const std::initializer_list<int> kGpuChecks = {7,  8,  9,  10, 12, 13, 14, 15, 19, 20, 21,
                                               22, 23, 24, 25, 26, 28, 29, 32, 33, 34, 35,
                                               37, 38, 39, 40, 41, 42, 43, 45, 46, 47};

// Every test puts its log at this same path under its own directory, so a new log name has to be
// changed here, in cpuDevice and in each OpenClLog written out below.
std::string logOf(const vt::TempDir& dir) { return vt::readFile(dir.dir() + "opencl.txt"); }

// Returns null when the program can't be built or a kernel can't be created, and the reason is
// then in the log, which is why callers print logOf on failure. The cache lies inside the test's
// own directory, so a device made in a new directory can't pick up a program left by another test.
// With a source, that text is built in place of the carried one.
std::unique_ptr<OclVqaEngine> cpuDevice(const vt::TempDir& dir,
                                        const std::string* source = nullptr) {
    return OclVqaEngine::Create(OpenClRuntime::Process(),
                                OpenClLog{.path = dir.dir() + "opencl.txt"}, CL_DEVICE_TYPE_CPU,
                                dir.dir() + "cache", source);
}

// One generated test video. The graph alone decides what is drawn, so the other fields have to
// agree with it.
struct Clip {
    const char* name;
    const char* source;  // lavfi graph before the format
    // Used twice by clipVideo: as the last filter of the graph and as the layout in which the
    // pictures are read back.
    const char* pix_fmt;
    // The size after the whole graph, not that of its first source: letterbox draws 320x180 and
    // pads it to 320x240.
    int width, height;
};

// The pictures the CPU check tests use: black, frozen, bars, letter box, interlaced, a stuck
// pixel, every depth and odd sizes.
const Clip kClips[] = {
    {"black", "color=c=black:s=320x240:r=25:d=0.4", "yuv420p", 320, 240},
    {"frozen", "testsrc2=s=320x240:r=25:d=0.08,loop=loop=8:size=2", "yuv420p", 320, 240},
    {"bars", "smptehdbars=s=320x240:r=25:d=0.4", "yuv422p", 320, 240},
    {"letterbox", "testsrc2=s=320x180:r=25:d=0.4,pad=320:240:0:30", "yuv420p", 320, 240},
    {"interlaced", "testsrc2=s=320x240:r=50:d=0.4,interlace", "yuv420p", 320, 240},
    {"stuck",
     "color=c=gray:s=320x240:r=25:d=0.4,geq=lum='if(eq(X,100)*eq(Y,80),250,128)':cb=128:cr=128",
     "yuv420p", 320, 240},
    {"ten", "testsrc2=s=320x240:r=25:d=0.4", "yuv422p10le", 320, 240},
    {"twelve", "mandelbrot=s=320x240:r=25,trim=duration=0.4", "yuv444p12le", 320, 240},
    {"wide", "testsrc2=s=1366x768:r=25:d=0.16", "yuv420p", 1366, 768},
    {"odd", "testsrc2=s=1918x1078:r=25:d=0.16", "yuv420p", 1918, 1078},
    // Packed RGB handed to the engine as it is (both channel orders, an odd size).
    {"rgb", "testsrc2=s=320x240:r=25:d=0.4", "rgb24", 320, 240},
    {"bgr", "smptehdbars=s=319x239:r=25:d=0.2", "bgr24", 319, 239},
};

// FFV1 is lossless, so the stuck pixel, the bars and the borders reach the checks as they were
// drawn. The clip's name becomes part of the file name and so has to be unique in the table.
RawVideo clipVideo(const Clip& c) {
    return MakeRaw(
        std::string("ocl_") + c.name + ".mkv",
        std::string("-f lavfi -i \"") + c.source + ",format=" + c.pix_fmt + "\" -c:v ffv1",
        c.pix_fmt, c.width, c.height);
}

// Takes the CPU results first. The label is printed with each difference, because one test calls
// this for many clips and settings.
void expectSameResults(const std::vector<VqaFrameResult>& cpu,
                       const std::vector<VqaFrameResult>& gpu, const std::string& what) {
    // Stops before gpu[f] could be read past its end. A failed ASSERT leaves only this helper, so
    // the calling test goes on with its next clip.
    ASSERT_EQ(cpu.size(), gpu.size());
    for (size_t f = 0; f < cpu.size(); ++f) {
        // Goes through every check id, not just the requested ones, so a kernel that writes into
        // another check's column is noticed too.
        for (int id = 0; id < VONTRIX_VIDEO_CHECK_END; ++id)
            EXPECT_EQ(cpu[f].columns[id], gpu[f].columns[id])
                << what << " frame " << f << " check " << id;
        // Compares the whole record as raw bytes, so unused entries and any padding have to agree
        // as well.
        EXPECT_EQ(std::memcmp(&cpu[f].dead_pixels, &gpu[f].dead_pixels, sizeof cpu[f].dead_pixels),
                  0)
            << what << " frame " << f << " dead-pixel record";
    }
}

}  // namespace

TEST(OpenClRuntime, ErrorCodesHaveTheirNames) {
    // The two lookups know different codes, hence two expected texts. Code -15 has a name only in
    // opencl_error_name and -1000 only in opencl_error_string. For an unknown code only the second
    // adds the number: 5 gives "UNKNOWN ERROR CODE" and "UNKNOWN ERROR CODE 5".
    const struct {
        cl_int code;
        const char* constant;
        const char* message;
    } cases[] = {
        {0, "CL_SUCCESS", "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND", "CL_DEVICE_NOT_FOUND"},
        {-11, "CL_BUILD_PROGRAM_FAILURE", "CL_BUILD_PROGRAM_FAILURE"},
        {-15, "CL_COMPILE_PROGRAM_FAILURE", "UNKNOWN ERROR CODE -15"},
        {-20, "UNKNOWN ERROR CODE", "UNKNOWN ERROR CODE -20"},
        {-46, "CL_INVALID_KERNEL_NAME", "CL_INVALID_KERNEL_NAME"},
        {-64, "CL_INVALID_PROPERTY", "CL_INVALID_PROPERTY"},
        {-68, "CL_INVALID_DEVICE_PARTITION_COUNT", "UNKNOWN ERROR CODE -68"},
        {-1000, "UNKNOWN ERROR CODE", "CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR"},
        {-1001, "UNKNOWN ERROR CODE", "UNKNOWN ERROR CODE -1001"},
        {5, "UNKNOWN ERROR CODE", "UNKNOWN ERROR CODE 5"},
    };
    for (const auto& c : cases) {
        // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(opencl_error_name(c.code), c.constant) << c.code;
        EXPECT_EQ(opencl_error_string(c.code), c.message) << c.code;
    }
}

TEST(OpenClRuntime, AMissingRuntimeGivesFailureValuesAndNoPlatform) {
    vt::TempDir dir("ocl_missing");
    OpenClRuntime none("libVontrixNoSuchOpenCL.so.1");
    EXPECT_FALSE(none.loaded());
    // A starting value other than zero shows that the failing call leaves its output alone and
    // reports only through its result, -1, which is CL_DEVICE_NOT_FOUND.
    cl_uint n = 7;
    EXPECT_EQ(none.GetPlatformIDs(0, nullptr, &n), -1);
    EXPECT_EQ(n, 7u);
    cl_int rc = 12345;
    EXPECT_EQ(none.CreateContextFromType(nullptr, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &rc),
              nullptr);
    EXPECT_EQ(rc, 12345) << "a missing creator leaves the error variable alone";
    EXPECT_EQ(none.GetExtensionFunctionAddressForPlatform(nullptr, "x"), nullptr);

    const OpenClLog log{.path = dir.dir() + "opencl.txt"};
    // The same -1 travels through the platform selection and appears by name in the log line
    // expected next.
    EXPECT_EQ(select_opencl_platform(none, log, CL_DEVICE_TYPE_ALL), nullptr);
    EXPECT_NE(
        logOf(dir).find(
            "Error: clGetplatform_ids() to get num platforms returned CL_DEVICE_NOT_FOUND.\n"),
        std::string::npos);
    VontrixGpuDeviceList list;
    // Filled with a pattern first, so the comparison with zero proves that the scan clears the
    // list even when it finds nothing.
    std::memset(&list, 0x55, sizeof list);
    EXPECT_EQ(ScanForGpuDevices(none, log, list), 0);
    const VontrixGpuDeviceList zero{};
    EXPECT_EQ(std::memcmp(&list, &zero, sizeof list), 0);
}

// The expected values describe the machine: PoCL has to be the first platform, and no platform may
// offer a GPU. On a computer with a GPU runtime the last row would fail.
TEST(OpenClRuntime, ThePlatformIsChosenByDeviceType) {
    const OpenClRuntime& rt = OpenClRuntime::Process();
    ASSERT_TRUE(rt.loaded()) << "the ICD loader libOpenCL.so.1 is installed here";
    struct Case {
        cl_device_type type;
        bool found;
    } cases[] = {
        {CL_DEVICE_TYPE_CPU, true}, {CL_DEVICE_TYPE_ALL, true}, {CL_DEVICE_TYPE_GPU, false}};
    for (const Case& c : cases) {
        // A new log for each case; a "not found" line left from one case would spoil the search in
        // the next.
        vt::TempDir dir("ocl_select");
        const bool found = select_opencl_platform(rt, OpenClLog{.path = dir.dir() + "opencl.txt"},
                                                  c.type) != nullptr;
        EXPECT_EQ(found, c.found) << c.type;
        const std::string log = logOf(dir);
        // The platform is listed even in the GPU case, where none is chosen.
        EXPECT_NE(log.find("Platform Name: [0]: Portable Computing Language"), std::string::npos);
        // The error line has to be missing exactly when a platform was found, so this catches both
        // a missing message and a needless one.
        EXPECT_EQ(log.find("Error: Required device was not found on any platform.\n") ==
                      std::string::npos,
                  c.found)
            << log;
    }
    ::setenv("VONTRIX_OPENCL_DEVICE_TYPE", "cpu", 1);
    // The variable is read again at each call, since three values give three answers within one
    // process. It is unset before the last check, which tests the default and keeps the setting
    // from later tests.
    EXPECT_EQ(WantedDeviceType(), cl_device_type(CL_DEVICE_TYPE_CPU));
    ::setenv("VONTRIX_OPENCL_DEVICE_TYPE", "all", 1);
    EXPECT_EQ(WantedDeviceType(), cl_device_type(CL_DEVICE_TYPE_ALL));
    ::unsetenv("VONTRIX_OPENCL_DEVICE_TYPE");
    EXPECT_EQ(WantedDeviceType(), cl_device_type(CL_DEVICE_TYPE_GPU));
}

TEST(OpenClProgram, TheCarriedProgramDefinesEveryKernelAndBuildsOnce) {
    const std::string text = ReadSourceFromFile();
    // Only a sample of the names is looked up in the text; the rest are covered by cpuDevice
    // below, which gives null if a kernel can't be created.
    for (const char* name : {"kernel_video_baseband_checks", "kernel_dead_pixel_check_dct",
                             "kernel_yuv_2_yuv444_frame", "kernel_blurring_check"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    vt::TempDir dir("ocl_build");
    EXPECT_NE(cpuDevice(dir), nullptr) << logOf(dir);
    EXPECT_TRUE(vt::fs::is_directory(dir.dir() + "cache"));
}

// The steps build on each other: one log and one cache serve the whole test, and the counts are
// running totals.
TEST(OpenClProgram, TheCompiledProgramIsCachedAndADamagedEntryIsBuiltAgain) {
    vt::TempDir dir("ocl_cache");
    const std::string cache = dir.dir() + "cache";
    auto device = [&] {
        return OclVqaEngine::Create(OpenClRuntime::Process(),
                                    OpenClLog{.path = dir.dir() + "opencl.txt"}, CL_DEVICE_TYPE_CPU,
                                    cache);
    };
    // Throws if the cache directory doesn't exist yet, so call it only after a first device was
    // made.
    auto entries = [&] {
        std::vector<vt::fs::path> files;
        for (const auto& item : vt::fs::directory_iterator(cache))
            if (item.path().extension() == ".bin") files.push_back(item.path());
        return files;
    };
    auto countOf = [&](const std::string& text) {
        const std::string log = logOf(dir);
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const std::string compiled = "OpenCL program compiled from its source";
    const std::string cached = "OpenCL program taken from the cache";
    const std::string damaged = "is damaged: compiled again";

    ASSERT_NE(device(), nullptr) << logOf(dir);
    ASSERT_EQ(entries().size(), 1u);
    // The first engine is already destroyed here, so the second can only get the compiled program
    // from disk.
    ASSERT_NE(device(), nullptr) << logOf(dir);
    EXPECT_EQ(countOf(compiled), 1u) << logOf(dir);
    EXPECT_EQ(countOf(cached), 1u) << logOf(dir);

    // A damaged entry (cut short, or other bytes) is noticed, built again and replaced.
    for (int damage = 0; damage < 2; ++damage) {
        const vt::fs::path entry = entries().at(0);
        // The first round halves the file. The second overwrites two bytes at offset 100 and keeps
        // the length; opening for reading as well as writing is what stops the stream from
        // emptying the file.
        if (damage == 0)
            vt::fs::resize_file(entry, vt::fs::file_size(entry) / 2);
        else
            std::ofstream(entry, std::ios::binary | std::ios::in | std::ios::out).seekp(100)
                << "XX";
        const std::unique_ptr<OclVqaEngine> again = device();
        ASSERT_NE(again, nullptr) << logOf(dir);
        EXPECT_EQ(countOf(damaged), size_t(damage + 1)) << logOf(dir);
        // One compilation came before the loop, so the rounds expect 2 and then 3, against 1 and 2
        // damage messages.
        EXPECT_EQ(countOf(compiled), size_t(damage + 2));
    }
    ASSERT_NE(device(), nullptr);
    // The rounds added no cache hit, so going from 1 to 2 shows that the rebuilt entry can be
    // used.
    EXPECT_EQ(countOf(cached), 2u) << logOf(dir);

    // Another program text is another entry.
    std::string other = ReadSourceFromFile() + "\n// another text\n";
    // The added line is only a comment, so the program means the same; the entry depends on the
    // text itself.
    EXPECT_NE(
        OclVqaEngine::Create(OpenClRuntime::Process(), OpenClLog{.path = dir.dir() + "opencl.txt"},
                             CL_DEVICE_TYPE_CPU, cache, &other),
        nullptr);
    EXPECT_EQ(entries().size(), 2u);
}

TEST(OpenClProgram, BuildAndKernelFailuresAreLoggedAndGiveNoAnalyser) {
    {
        vt::TempDir dir("ocl_broken");
        const std::string broken = "__kernel void kernel_video_baseband_checks( {";
        EXPECT_EQ(cpuDevice(dir, &broken), nullptr);
        const std::string log = logOf(dir);
        EXPECT_NE(log.find("Error: clBuildProgram() for source program returned "
                           "CL_BUILD_PROGRAM_FAILURE.\n"),
                  std::string::npos);
        EXPECT_NE(log.find("Error happened during the build of OpenCL program.\nBuild log:"),
                  std::string::npos)
            << log;
    }
    {
        vt::TempDir dir("ocl_lacking");
        std::string lacking = ReadSourceFromFile();
        const size_t at = lacking.find("kernel_dct_2_dc_frame");
        // Without this check, replace would throw on a name that isn't there.
        ASSERT_NE(at, std::string::npos);
        // Only the first occurrence is renamed, so it has to be the kernel's definition. The
        // program then still compiles, and the failure comes later, when the kernel is created.
        lacking.replace(at, std::strlen("kernel_dct_2_dc_frame"), "kernel_dct_2_dc_framX");
        EXPECT_EQ(cpuDevice(dir, &lacking), nullptr);
        EXPECT_NE(logOf(dir).find("Error: clCreateKernel returned CL_INVALID_KERNEL_NAME\n"),
                  std::string::npos);
    }
}

TEST(OpenClEngine, EveryKernelGivesTheBytesOfItsCpuTwin) {
    vt::TempDir dir("ocl_equal");
    // One engine serves all clips and both filter settings, so it also has to cope with pictures
    // that change size and format between runs.
    std::unique_ptr<OclVqaEngine> gpu = cpuDevice(dir);
    ASSERT_NE(gpu, nullptr) << logOf(dir);
    for (const Clip& c : kClips) {
        const RawVideo video = clipVideo(c);
        // Two empty result lists would compare as equal and prove nothing.
        ASSERT_FALSE(video.frames.empty()) << c.name;
        for (int lowpass : {0, 1}) {
            EngineProjectSettings cpuSettings = SettingsWith(kGpuChecks, 1);
            EngineProjectSettings gpuSettings = SettingsWith(kGpuChecks, 2);
            cpuSettings.lowpass_filter = gpuSettings.lowpass_filter = lowpass;
            cpuSettings.dead_pixel.single_frame = gpuSettings.dead_pixel.single_frame = 1;
            EngineRun cpuRun, gpuRun;
            cpuRun.analysis_groups = gpuRun.analysis_groups = 2;
            cpuRun.threads_per_group = gpuRun.threads_per_group = 3;
            gpuRun.gpu = gpu.get();
            expectSameResults(RunEngine(video, cpuSettings, cpuRun),
                              RunEngine(video, gpuSettings, gpuRun),
                              std::string(c.name) + (lowpass ? " filtered" : ""));
        }
    }
    // Equal bytes alone don't show that the kernels worked, because a failed one is replaced by
    // the CPU. Zero faults rules that out.
    EXPECT_EQ(gpu->faults(), 0) << logOf(dir);
}

TEST(OpenClEngine, AKernelThatFailsMidRunLeavesThePictureToTheCpu) {
    // A failure in the runtime and a plain exception of the host code around a kernel, in a
    // check step or in preprocessing: either way the step is done again on the CPU and the run
    // goes on with the same bytes.
    const struct {
        VqaKernel kernel;
        OclVqaEngine::BrokenBy by;
        // Expected in the log, and also used as the label of the comparison.
        const char* line;
    } kFaults[] = {
        {K_BASEBAND, OclVqaEngine::BrokenBy::Runtime,
         "OpenCL error CL_INVALID_WORK_DIMENSION happened in file "
         "ExecuteKernels at line 272. (frame 0: its checks run again on the CPU)\n"},
        {K_BASEBAND, OclVqaEngine::BrokenBy::Host,
         "Failed to create Output Buffer! (frame 0: its checks run again on the CPU)\n"},
        {K_PERFORM_DCT, OclVqaEngine::BrokenBy::Runtime, "(frame 0: "},
        {K_YUV_2_YRGB, OclVqaEngine::BrokenBy::Host, "(frame 0: "},
        {K_EBU103_FILTER, OclVqaEngine::BrokenBy::Runtime, "(frame 0: "},
    };
    const RawVideo video = clipVideo(kClips[3]);
    EngineProjectSettings cpuSettings = SettingsWith(kGpuChecks, 1);
    EngineProjectSettings gpuSettings = SettingsWith(kGpuChecks, 2);
    cpuSettings.lowpass_filter = gpuSettings.lowpass_filter = 1;
    EngineRun cpuRun;
    // Measured once, since the injected faults don't touch the CPU run.
    const std::vector<VqaFrameResult> cpu = RunEngine(video, cpuSettings, cpuRun);
    for (const auto& f : kFaults) {
        SCOPED_TRACE(f.kernel);
        vt::TempDir dir("ocl_fault");
        // A new engine and log for each row, so the fault count and the messages belong to that
        // fault alone.
        std::unique_ptr<OclVqaEngine> gpu = cpuDevice(dir);
        ASSERT_NE(gpu, nullptr) << logOf(dir);
        EngineRun gpuRun;
        gpuRun.gpu = gpu.get();
        // Has to come after creation, which needs working kernels, and before the run.
        gpu->BreakKernelForTest(f.kernel, f.by);
        expectSameResults(cpu, RunEngine(video, gpuSettings, gpuRun), f.line);
        // The kernel stays broken for the whole run and each picture counts once: 0.4 s at 25
        // pictures a second gives 10 faults.
        EXPECT_EQ(gpu->faults(), int(video.frames.size()));
        EXPECT_NE(logOf(dir).find(f.line), std::string::npos) << logOf(dir);
    }
}
