// The worker's video check engine: which check runs where, the preprocessing steps, the
// stream's level parameters and the per-picture entry points (preprocessing of one analysis
// slot, check steps of one analysis slot).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AnalysisSlot.h"
#include "BlockDct.h"
#include "PackedRgb.h"
#include "checks/BlockingBlurring.h"
#include "checks/DeadPixelCheck.h"
#include "checks/LevelChecks.h"

namespace vontrix::opencl {
class OclVqaEngine;
}

constexpr int kVideoChecks = 48;
constexpr int kPreprocessingThreadsMax = 3;

// Check mode words.
enum : int32_t { VQA_MODE_OFF = 0, VQA_MODE_CPU = 1, VQA_MODE_GPU = 2, VQA_MODE_PSE_METHOD4 = 4 };

// What the engine takes from the project (the glue fills it from the project's records).
struct EngineProjectSettings {
    int32_t video_modes[kVideoChecks] = {};  // 0 off, 1 CPU, 2 GPU
    int32_t luma_headroom_level = 966;       // 10-bit code values
    int32_t luma_footroom_level = 55;
    int32_t chroma_headroom_level = 474;
    int32_t line_offset = 4;     // rows left out at top and bottom (at least 4)
    int32_t lowpass_filter = 0;  // EBU R 103 low-pass filter before gamut/HDR
    int32_t hdr_full_range = 0;
    int32_t blanking_black_level = 20;  // 10-bit code value; darker luma counts as blanking
    int32_t pse_method4 = 0;            // PSE evaluated by method 4
    bool still_image_check = false;
    DeadPixelSettings dead_pixel;
};

// The worker's colour lookup tables as the Y/R/G/B conversion reads them; the worker owns
// them for the whole run, every engine copy only points at them.
struct ColorLookupView {
    const int16_t* red_offset_by_cr = nullptr;
    const int16_t* blue_offset_by_cb = nullptr;
    const int32_t* green_weight_by_y = nullptr;  // scaled by 10,000
    const int32_t* green_weight_by_r = nullptr;
    const int32_t* green_weight_by_b = nullptr;
    int32_t entries = 0;  // codes per table
    // Light: per code, linear light times one RGB-to-XYZ coefficient (X from R, G, B; Y ...;
    // Z ...), and the light level in cd/m2 with the codes of black and white.
    const float* xyz[9] = {};
    const float* luminance = nullptr;
    int32_t luminance_entries = 0;
    int32_t black_code = 16;
    int32_t white_code = 235;
    bool maxfall_from_y = false;  // HDR MaxFALL measured on luma, else on max(R, G, B)
    bool maxcll_from_y = false;
};

// One decoded picture as the pipeline hands it over (planar YUV, little-endian words above
// 8 bits).
struct EnginePicture {
    int32_t frame_number = 0;
    int32_t pixel_format = -1;  // AV_PIX_FMT_*
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* planes[3] = {};
    int32_t pitches[3] = {};  // bytes per row of each plane
    uint32_t codec_mark = 0;  // 2 for H.264 streams
    int32_t interlaced = 0;   // the decoder's interlaced-frame flag
    int64_t columns[7] = {};  // frame number .. frame address, copied into the result
};

struct PreprocessingStep {
    int32_t needed = 0;
    int32_t active = 0;
};

struct PreprocessingRequests {
    int32_t thread_count = 1;
    PreprocessingStep dct, dc, yrgb, ebu103;
};

struct PreprocessingStepFlags {
    bool dct = false, dc = false, yrgb = false, ebu103 = false;
};

class CpuGpuAnalyzer {
  public:
    CpuGpuAnalyzer();
    ~CpuGpuAnalyzer() = default;

    // The copy a pool thread works with: settings and mode words are duplicated; the slot
    // table, the DCT tables, the colour tables and the GPU lock are shared on purpose; the
    // filter coefficient table is the copy's own (built on its first use) and the result
    // starts empty.
    CpuGpuAnalyzer(const CpuGpuAnalyzer& other);
    CpuGpuAnalyzer& operator=(const CpuGpuAnalyzer&) = delete;

    // Takes the project's mode words. Without a GPU analyser a GPU mode word (2) becomes a CPU
    // one (1), so that no check ever reaches an absent GPU object.
    void SetupCheckModes(const EngineProjectSettings& settings, bool gpuAvailable);

    // Narrows the requested steps to those the selected checks need, counts the preprocessing
    // threads and assigns the steps to them. Returns the minimum of free analysis slots.
    int SelectPreprocessingSteps(const EngineProjectSettings& settings);

    // Stream settings, once the first picture is known. The level parameters are fixed by the
    // first call with a known depth.
    void SetEngineSettings(const EngineProjectSettings& settings, AnalysisSlotTable* slots,
                           const ColorLookupView& lookup, int bitDepth);

    // Preprocessing input thread: the picture into slot `slot` and its analysis planes.
    // Returns the elapsed milliseconds, or -1 when the picture's format cannot be analysed.
    double TakePictureIntoSlot(const EnginePicture& picture, int slot);

    // The reference still images into the slot table: their DC images from full-size planes
    // of width x height. Before the first picture's checks.
    void TakeStillImages(const std::vector<StillImagePlanes>& images, int width, int height);

    // Pool thread in preprocessing mode: the steps this thread has for the job's slot.
    double RunPreprocessingSteps(int job, int thread);

    // Pool thread in engine mode: the check steps of the job's slot; `out` gets a copy of
    // the engine's result record.
    void RunCheckEngine(VqaFrameResult& out, int job, int thread);

    // Timing-log line, only while the log switch is on (pictures numbered by 100s).
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Level parameters for a picture of the given depth: the stream's own, or made from the
    // project's levels when the depth changed mid-stream.
    LevelParams LevelsForDepth(int bitDepth) const;
    // Colour lookup for a picture of the given depth: the stream's own, or the tables of that
    // depth when it changed mid-stream (built before the first such picture is queued, and
    // never changed while the run lasts).
    ColorLookupView LookupForDepth(int bitDepth) const;
    void SetLookupForDepth(std::function<ColorLookupView(int bitDepth)> source) {
        m_lookup_for_depth = std::move(source);
    }

    int32_t ModeWord(int id) const { return m_modes[id]; }
    bool AnyMode(std::initializer_list<int> ids) const;
    bool AnyGpuMode(std::initializer_list<int> ids) const;

    // Members, in the roles the worker and the pool read them.
    VqaFrameResult m_result{};                       // result of the last picture
    int32_t m_gpu_in_use = 0;                        // a GPU analyser exists
    int32_t m_checks_on_gpu = 0;                     // any mode word is 2
    vontrix::opencl::OclVqaEngine* m_gpu = nullptr;  // the GPU analyser; null: CPU only
    RgbToYuvBlock m_rgb_to_yuv = kRgbToYuvBt709;     // packed RGB pictures into YUV
    bool m_cpu_only = false;  // this picture's steps run again on the CPU after a GPU fault
    PreprocessingRequests m_pre;
    int32_t m_lowpass = 0;
    int32_t m_modes[kVideoChecks] = {};
    int32_t m_project_modes[kVideoChecks] = {};  // the run's modes, whichever thread has them
    ColorLookupView m_lookup;
    std::function<ColorLookupView(int bitDepth)> m_lookup_for_depth;
    int32_t m_bit_depth = 0;  // 0 until the stream's depth is known
    LevelParams m_levels;
    EngineProjectSettings m_project;  // the settings the level parameters are made from
    BlockingParams m_blocking;
    int32_t m_full_range = 0;
    int32_t m_blanking_black = 5;  // 8-bit luma below this is blanking
    DeadPixelSettings m_dead_pixel;
    std::shared_ptr<const DctTables> m_dct;
    std::vector<float> m_ebu103_table;  // 5 products per sample value, per engine copy
    AnalysisSlotTable* m_slots = nullptr;
    std::shared_ptr<std::recursive_mutex> m_gpu_lock;
    int32_t m_log_switch = 0;
    std::string m_timing_log_path;  // "debug_Preprocessing.txt" in the output folder
    PreprocessingStepFlags m_step_flags[kPreprocessingThreadsMax];
    // Preprocessing input thread only: the kind of the last picture taken and where its run
    // began.
    PictureKind m_run_kind;
    int32_t m_run_start = 0;
};

// The check steps in their order; each gives its elapsed milliseconds, 0 when it did not run.
double vqa_PerformFreezeAndTemporalComplexity(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformVideoLevelChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformBlockingBlurringChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_video_quality_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformGamutChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformBlankingChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformInterlaceAndlineErrorChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_dv_errors_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_dct_noise_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_digi_beta_errors_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_test_pattern_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformHdrChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformDeadPixelCheck(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_PerformDiffFrameChecks(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_still_image_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double vqa_check_pse_artifacts_cpu(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);

// Preprocessing steps of one slot.
double Input_2_Analysis_Frame(CpuGpuAnalyzer& e, AnalysisSlot& slot);
double Input_2_yrgb_Frame(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double EBU103_Filter_yrgb_Frame(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);
double Perform_DC_and_DCT(CpuGpuAnalyzer& e, AnalysisSlot& slot, int worker);

// Seconds of a monotonic clock, for the step timings.
double VqaClockSeconds();
