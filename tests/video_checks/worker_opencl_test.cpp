// The real worker with GPU processing on (mode word 2) on PoCL's CPU device: the same
// "_video.bin" as the CPU run (mode 1) for every test clip, the device scan through the
// library, and the logged fall-back to the CPU when no OpenCL driver is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "VontrixAPI.h"
#include "WorkerProject.h"
#include "WorkerVideoRun.h"

namespace {

// Every check whose step or preprocessing (block DCT: 12, 28, 37; Y/R/G/B and its filter:
// 33-35, 45, 46) has a kernel, and the ones they need beside them.
const std::vector<int> kGpuChecks = {7,  8,  9,  10, 12, 13, 14, 15, 19, 20, 21,
                                     22, 23, 24, 25, 26, 28, 29, 32, 33, 34, 35,
                                     37, 38, 39, 40, 41, 42, 43, 45, 46, 47};

struct Clip {
    const char* name;
    const char* graph;  // lavfi source, coded as this pixel format
    const char* pix_fmt;
    const char* codec = "ffv1";  // in a .mkv, or a .nut for raw pictures
};

const Clip kClips[] = {
    {"black", "color=c=black:s=320x240:r=25:d=0.4", "yuv420p"},
    {"frozen", "testsrc2=s=320x240:r=25:d=0.08,loop=loop=8:size=2", "yuv420p"},
    {"bars", "smptehdbars=s=320x240:r=25:d=0.4", "yuv422p"},
    {"letterbox", "testsrc2=s=320x180:r=25:d=0.4,pad=320:240:0:30", "yuv420p"},
    {"interlaced", "testsrc2=s=320x240:r=50:d=0.4,interlace", "yuv420p"},
    {"stuck",
     "color=c=gray:s=320x240:r=25:d=0.4,geq=lum='if(eq(X,100)*eq(Y,80),250,128)':cb=128:cr=128",
     "yuv420p"},
    {"ten", "testsrc2=s=320x240:r=25:d=0.4", "yuv422p10le"},
    {"twelve", "testsrc2=s=320x240:r=25:d=0.4", "yuv444p12le"},
    {"wide", "testsrc2=s=1366x768:r=25:d=0.16", "yuv420p"},
    {"odd", "testsrc2=s=1918x1078:r=25:d=0.16", "yuv420p"},
    {"pq", "smptehdbars=s=320x240:r=25:d=0.2", "yuv420p10le"},
    // RGB streams: packed and planar, with and without alpha.
    {"rgb24", "testsrc2=s=320x240:r=25:d=0.2", "rgb24", "rawvideo"},
    {"bgr24", "smptehdbars=s=320x240:r=25:d=0.2", "bgr24", "rawvideo"},
    {"bgra", "testsrc2=s=320x240:r=25:d=0.2", "bgra"},
    {"gbrp", "testsrc2=s=320x240:r=25:d=0.2", "gbrp"},
};

std::string clipFile(const Clip& c) {
    const std::string codec = c.codec;
    return vt::makeMedia(std::string("wocl_") + c.name + (codec == "rawvideo" ? ".nut" : ".mkv"),
                         std::string("-f lavfi -i \"") + c.graph + ",format=" + c.pix_fmt +
                             "\" -c:v " + codec)
        .string();
}

// The bytes of "_video.bin" with every check on the CPU (1) or the GPU (2); `log` gets the
// project log.
std::string runChecks(const std::string& media, int mode, std::string* log = nullptr,
                      bool pq = false) {
    return wt::runVideo(
        media, 8, kGpuChecks,
        [mode, pq](const std::string&, VontrixAnalysisSettings& s, VontrixCheckSelection& sel) {
            s.qc_paramter_settings[QC_SETTING_USE_GPU_PREPROCESSING] = mode;
            s.qc_paramter_settings[QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK] = 1;
            // The EBU R 103 filter runs too; a PQ clip's run has PQ and BT.2020 tables.
            s.qc_paramter_settings[QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER] = 1;
            if (pq) {
                s.qc_paramter_settings[QC_SETTING_COLOR_PRIMARIES] = 9;
                s.qc_paramter_settings[QC_SETTING_TRANSFER_CHARACTERISTICS] = 16;
            }
            for (int id : kGpuChecks) sel.video[id] = mode;
        },
        [log](const std::string& key, const std::string& folder, const std::string&) {
            if (log) *log = vt::readFile(folder + key + "_log.txt");
        });
}

}  // namespace

TEST(WorkerOpenCl, ModeTwoOnPoclGivesTheCpuRunsResultFile) {
    wt::initLibrary();
    ::setenv("VONTRIX_OPENCL_DEVICE_TYPE", "cpu", 1);
    for (const Clip& c : kClips) {
        SCOPED_TRACE(c.name);
        const std::string media = clipFile(c);
        std::string log;
        const bool pq = std::string(c.name) == "pq";
        const std::string cpu = runChecks(media, 1, nullptr, pq);
        const std::string gpu = runChecks(media, 2, &log, pq);
        ASSERT_FALSE(cpu.empty());
        EXPECT_TRUE(gpu == cpu) << "the GPU run's records differ";
        EXPECT_NE(log.find("GPU analyser ready"), std::string::npos) << log;
    }
    ::unsetenv("VONTRIX_OPENCL_DEVICE_TYPE");
}

TEST(WorkerOpenCl, WithoutADeviceOfTheTypeTheRunFallsBackToTheCpu) {
    wt::initLibrary();
    const std::string media = clipFile(kClips[3]);
    const std::string cpu = runChecks(media, 1);
    // The default type is the GPU, which PoCL does not offer; an empty driver folder hides
    // every platform.
    vt::TempDir none("no_icd");
    for (bool hidden : {false, true}) {
        if (hidden) ::setenv("OCL_ICD_VENDORS", none.dir().c_str(), 1);
        std::string log;
        EXPECT_TRUE(runChecks(media, 2, &log) == cpu);
        EXPECT_NE(log.find("Error in m_cpu_gpu_analyzer_object.CreateGpuAnalyserObject () => "
                           "falling back to CPU"),
                  std::string::npos)
            << log;
    }
    ::unsetenv("OCL_ICD_VENDORS");
}

TEST(WorkerOpenCl, TheDeviceScanListsEveryPlatform) {
    wt::initLibrary();
    VontrixGpuDeviceList list;
    ASSERT_EQ(Vontrix_ScanForGpuDevices(&list), 0);
    EXPECT_EQ(list.count, 1u);
    EXPECT_STREQ(list.names[0], "Portable Computing Language");
    vt::TempDir none("no_icd");
    ::setenv("OCL_ICD_VENDORS", none.dir().c_str(), 1);
    ASSERT_EQ(Vontrix_ScanForGpuDevices(&list), 0);
    ::unsetenv("OCL_ICD_VENDORS");
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.names[0][0], '\0');
    EXPECT_EQ(Vontrix_SetGpuDeviceList("no-such-project", &list), 14);
}

TEST(WorkerOpenCl, ASecondProjectTakesTheCompiledProgramFromTheInstallationsCache) {
    wt::initLibrary();
    ::setenv("VONTRIX_OPENCL_DEVICE_TYPE", "cpu", 1);
    const std::string media = clipFile(kClips[0]);
    std::string first, second;
    const std::string cpu = runChecks(media, 1);
    EXPECT_TRUE(runChecks(media, 2, &first) == cpu);
    EXPECT_TRUE(runChecks(media, 2, &second) == cpu);
    // The first project compiled the program or found it from an earlier one; the second
    // compiles nothing.
    EXPECT_NE(first.find("OpenCL program"), std::string::npos) << first;
    EXPECT_NE(second.find("OpenCL program taken from the cache: "), std::string::npos) << second;
    EXPECT_EQ(second.find("OpenCL program compiled from its source"), std::string::npos) << second;
    EXPECT_TRUE(vt::fs::is_directory(vt::binDir() / "cache" / "opencl"));
    ::unsetenv("VONTRIX_OPENCL_DEVICE_TYPE");
}
