// The four analysis threads that carry every decoded picture from the worker's picture ring
// through preprocessing and the check engine and hand the results back in picture order:
// preprocessing input, preprocessing output, analysis input, analysis output.
//
// The picture ring belongs to the decoding pipeline; the threads reach it only through
// AnalysisRingAccess, under the ring's analysis mutex. Picture states: 3 decoded -> 4 in
// preprocessing -> 1 ready -> 2 in the checks -> 5 results taken. A picture is given back to
// the decoder when it leaves the window of the last four frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "AnalysisThreadGroup.h"
#include "opencl/OclVqaEngine.h"
#include "VqaHelper.h"
#include "checks/PseHistory.h"

constexpr int kResultWindow = 4;    // frames kept for the checks over a sequence
constexpr int kMaxFrameRate = 150;  // highest frame rate the sequence histories take

// A stream's frame rate in whole pictures per second: num / den rounded to the nearest, 30 when
// the stream gives no denominator (29.97 gives 30, 59.94 gives 60).
int WholeFramesPerSecond(int num, int den);

struct AnalysisRingAccess {
    std::mutex* mutex = nullptr;                      // the analysis mutex of the input
    std::condition_variable* decoded_cond = nullptr;  // signalled for every decoded picture
    std::condition_variable* ready_cond = nullptr;    // the threads' own "picture ready" signal
    int ring_length = 0;                              // entries in use (4..32)

    // Under the mutex unless said otherwise.
    std::function<int(int pos)> state;
    std::function<void(int pos, int state)> set_state;
    std::function<int()> queued;            // pictures with the analysis (analysis_count)
    std::function<void()> release_one;      // analysis_count - 1
    std::function<bool()> decoder_running;  // any lock or none
    std::function<bool()> aborted;          // any lock or none

    // Without the mutex: the entry is the analysis threads' while its state is theirs.
    std::function<bool(int pos, EnginePicture& out)> picture;  // false: nothing to analyse
    std::function<int64_t*(int pos)> columns;                  // the entry's 48 result columns
    std::function<void()> picture_freed;                       // wakes the decoder (no lock held)
};

// What happens to finished frames.
struct AnalysisResultSink {
    // Sequence checks over the window, position 0 newest, n of 1..4 (optional).
    std::function<void(int64_t* const* window, int n)> sequence_checks;
    // The oldest frame of the window is final: its 48 columns in picture order, and its ring
    // position (the picture is still held).
    std::function<void(const int64_t* columns, int pos)> frame_done;
    // Called between frames; true while the project is paused (the thread waits).
    std::function<bool()> paused;
    // True when the run must stop now (chunk workers).
    std::function<bool()> stop_requested;
    // At the end, before `finished`: the stream's HDR record with its sums (the caller may
    // complete it) and, when the HDR checks ran, the stream's CIE map; then the record with
    // its averages, to hand on.
    std::function<void(VontrixHdrStreamResults& hdr, const CieLoggingResult* cie)> stream_sums;
    std::function<void(VontrixHdrStreamResults& hdr)> stream_results;
    // At the end, after the last frame_done.
    std::function<void()> finished;
};

struct VideoAnalysisConfig {
    EngineProjectSettings settings;
    ColorLookupView lookup;
    // The run's colour tables for a picture depth (optional; replaces `lookup`). Asked for the
    // first picture's depth once it is queued, and for another depth only once a picture of
    // that depth is queued: the tables exist by then.
    std::function<ColorLookupView(int bitDepth)> lookup_source;
    // With the still-image check: the reference images at the stream's picture size, asked
    // for once with the first picture; 0, or the failing result (the run goes on without).
    std::function<int(int width, int height, std::vector<StillImagePlanes>& out)> load_still_images;
    int transfer_kind = 0;        // 0 SDR, 1 HLG, 2 PQ
    int primaries_kind = 0;       // 0 other, 1 BT.709, 2 BT.2020, 3 DCI-P3
    int analysis_groups = 1;      // 1..8
    int threads_per_group = 4;    // 1..7
    int frame_rate = 30;          // whole pictures per second (WholeFramesPerSecond)
    std::string timing_log_path;  // "debug_Preprocessing.txt" in the output folder; "" none
    std::function<void(const char*)> project_log;  // lines for the project log (optional)
    // GPU processing asked for: checks whose mode word is 2 run on an OpenCL device when one
    // of the wanted type can be set up, else on the CPU.
    bool use_gpu = false;
    std::string opencl_cache_folder;  // the runtime's compiled programs ("" none)
};

class VideoAnalysisThreads {
  public:
    VideoAnalysisThreads(const AnalysisRingAccess& ring, const AnalysisResultSink& sink,
                         const VideoAnalysisConfig& config);
    ~VideoAnalysisThreads();  // joins
    VideoAnalysisThreads(const VideoAnalysisThreads&) = delete;
    VideoAnalysisThreads& operator=(const VideoAnalysisThreads&) = delete;

    void Start();
    void Join();
    bool Finished() const { return m_output_finished.load(); }
    int64_t FramesTaken() const { return m_frames_taken.load(); }
    // The GPU analyser of the run, null when everything runs on the CPU.
    vontrix::opencl::OclVqaEngine* Gpu() const { return m_ocl.get(); }
    // The dead-pixel record of a finished frame still in the history; null when none. Only
    // from the output thread (the sink's callbacks).
    const DeadPixelRecord* DeadPixelRecordOf(int64_t frame) const;

  private:
    void PreprocessingInput();
    void PreprocessingOutput();
    void AnalysisInput();
    void AnalysisOutput();
    void MergeFrameResult(const AnalysisSlot& slot, int64_t* columns);
    void RunSequenceChecks(int64_t* const* window, int n, bool newestTaken);
    void HandOverStreamResults();
    void SetUpSequenceHelper();
    void LogDeadPixelSettings()
        const;  // a fresh sequence stage with the run's modes and frame rate
    int CountInState(int state) const;  // under the mutex
    bool ended() const;                 // aborted, or a stop was requested
    void Log(const char* text) const;
    void SetUpGpu();

    AnalysisRingAccess m_ring;
    AnalysisResultSink m_sink;
    VideoAnalysisConfig m_config;
    std::unique_ptr<vontrix::opencl::OclVqaEngine> m_ocl;  // outlives every engine copy

    std::unique_ptr<AnalysisSlotTable> m_slots;
    CpuGpuAnalyzer m_engine;
    // Output thread only: sequence checks; dead-pixel history and stream statistics.
    VqaHelper m_sequence_helper;
    VqaHelper m_helper;
    VontrixHdrStreamResults m_hdr_stream{};
    PseHistory m_pse_history;            // PSE history method
    PseTransitionRecord m_pse_newest{};  // the newest taken frame's transitions
    PseHistoryParams m_pse_params;
    AnalysisThreadGroup m_pre_groups[kAnalysisSlots];
    AnalysisThreadGroup m_groups[kAnalysisSlots];

    // Under the ring's mutex.
    int m_in_preprocessing = 0;
    int m_in_checks = 0;
    int m_free_slots = kAnalysisSlots;
    int m_min_free_slots = 2;
    int m_pre_position = 0;       // preprocessing read position in the ring
    int m_analysis_position = 0;  // analysis read position in the ring
    int m_pre_input_finished = 0;
    int m_pre_running = 0;
    int m_analysis_input_finished = 0;
    int m_slot_state[kAnalysisSlots] = {};
    int m_slot_entry[kAnalysisSlots] = {};  // ring position of the picture a slot holds

    std::atomic<int> m_pre_groups_ready{0};
    std::atomic<int> m_groups_ready{0};
    std::atomic<int> m_output_finished{0};
    std::atomic<int> m_stop{0};
    std::atomic<int64_t> m_frames_taken{0};
    std::thread m_threads[4];
};
