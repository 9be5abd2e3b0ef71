// Raw pictures made by ffmpeg and a small driver that runs them through the check engine the
// way the analysis threads do: preprocessing group, then an analysis group per picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CpuGpuAnalyzer.h"
#include "test_support.h"

struct RawVideo {
    int width = 0;
    int height = 0;
    int pixel_format = -1;  // AV_PIX_FMT_*
    int bytes_per_sample = 1;
    int chroma_width = 0;
    int chroma_height = 0;
    std::vector<std::vector<uint8_t>> frames;  // planar, tightly packed

    EnginePicture picture(int n) const;
};

// Decodes `media` with the ffmpeg command into planar frames of `pixFmt` ("yuv420p",
// "yuv422p10le", ...) at the given size.
RawVideo DecodeRaw(const vt::fs::path& media, const std::string& pixFmt, int width, int height);

// Makes a clip with ffmpeg (cached per test program) and decodes it.
RawVideo MakeRaw(const std::string& name, const std::string& ffmpegArgs, const std::string& pixFmt,
                 int width, int height);

// A 320 x 240 clip at 25 pictures per second whose samples a geq expression gives
// ("lum=...:cb=...:cr=..."), coded losslessly and decoded as pixFmt.
RawVideo GeqClip(const std::string& name, const std::string& geq, double seconds,
                 const std::string& pixFmt);

struct EngineRun {
    int analysis_groups = 1;
    int threads_per_group = 1;
    int preprocessing_threads_cap = 3;
    std::string timing_log{};  // empty: no timing log
    int colour_space = 0;      // of the Y/R/G/B conversion tables (0 BT.601, 1 BT.709)
    ColorLookupView lookup{};  // colour tables; without tables: made from colour_space
    std::vector<uint8_t>* cie_map = nullptr;       // when set: the stream's CIE map at the end
    int transfer_kind = 0;                         // of every slot: 0 SDR, 1 HLG, 2 PQ
    int primaries_kind = 1;                        // 1 BT.709, 2 BT.2020
    std::vector<StillImagePlanes> still_images{};  // references at the video's size
    vontrix::opencl::OclVqaEngine* gpu = nullptr;  // GPU analyser for mode words 2
};

// Settings with the given checks on the CPU.
EngineProjectSettings SettingsWith(std::initializer_list<int> checkIds, int mode = 1);

// Runs every frame through the engine; one result per frame, in picture order.
std::vector<VqaFrameResult> RunEngine(const RawVideo& video, const EngineProjectSettings& settings,
                                      const EngineRun& run = {});

// Runs ffmpeg with a filter over `media` and gives its log output.
std::string FfmpegFilterLog(const vt::fs::path& media, const std::string& filter);
