/*
 * Takes decoded pictures from a ring through preprocessing, the checks and the sequence rules,
 * then hands the frames to the sink, oldest first. Four threads form the chain: one fills slots
 * from decoded entries, one marks them ready, one gives ready slots to analysis groups, and one
 * merges results and finishes frames. Entry states, slot states and the counters of free and busy
 * work change under the ring's mutex, while the heavy work runs outside it. Order is kept because
 * slots and groups are started and collected in the same round-robin sequence. The calls go
 * construct, Start, Join.
 */
#include "VideoAnalysisThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "checks/HdrStreamStatistics.h"

namespace {

using std::chrono::milliseconds;

// Upper bound of one wait, after which the conditions are tested again even if nobody has
// notified.
constexpr auto kDecodedWait = milliseconds(1000);
constexpr auto kReadyWait = milliseconds(100);
constexpr auto kStartPoll = milliseconds(10);
constexpr auto kPausePoll = milliseconds(100);
constexpr int kPauseReportPolls = 50;  // "Sleep Mode !" every 5 s
// A picture in preprocessing also holds a slot, so with this value the test on m_free_slots is the
// one that normally holds pictures back.
constexpr int kPicturesInPreprocessingMax = kAnalysisSlots;

enum : int {
    kReady = VQA_STATE_READY,
    kInChecks = VQA_STATE_IN_CHECKS,
    kDecoded = VQA_STATE_DECODED,
    kInPreprocessing = VQA_STATE_IN_PREPROCESSING,
    kResultsTaken = VQA_STATE_RESULTS_TAKEN,
};

// Columns the engine produces; the others stay as the pipeline (0-6, 27) or the dead-pixel
// history (32) set them.
bool engineColumn(int id) { return (id >= 7 && id <= 26) || (id >= 28 && id <= 31) || id >= 33; }

// Checks whose mode words the sequence stage reads.
constexpr int kSequenceCheckIds[] = {
    VONTRIX_VIDEO_CHECK_DV_ARTIFACTS,    VONTRIX_VIDEO_CHECK_FLASH,
    VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR, VONTRIX_VIDEO_CHECK_PICTURE_QUALITY,
    VONTRIX_VIDEO_CHECK_MOS_SEQ,         VONTRIX_VIDEO_CHECK_PSE,
    VONTRIX_VIDEO_CHECK_RESERVED_6};

// Columns that pass the sequence stage at their full 64 bits.
bool fullWidthColumn(int id) { return id <= 6 || id == VONTRIX_VIDEO_CHECK_STILL_IMAGES; }

LightLevelTable lightLevelsOf(const ColorLookupView& l) {
    return LightLevelTable{l.luminance, l.luminance_entries, l.black_code, l.white_code};
}

}  // namespace

// Rounds to the nearest whole rate: 30000/1001 is about 29.97, plus 0.5 gives 30.47, cut to 30;
// 25/2 gives 13. A zero denominator gives 30.
int WholeFramesPerSecond(int num, int den) {
    if (den == 0) return 30;
    return int(double(num) / double(den) + 0.5);
}

VideoAnalysisThreads::VideoAnalysisThreads(const AnalysisRingAccess& ring,
                                           const AnalysisResultSink& sink,
                                           const VideoAnalysisConfig& config)
    : m_ring(ring), m_sink(sink), m_config(config), m_slots(std::make_unique<AnalysisSlotTable>()) {
    // Group indexes are taken modulo analysis_groups, so a configured 0 has to become 1.
    m_config.analysis_groups = std::clamp(m_config.analysis_groups, 1, kAnalysisSlots);
    m_config.threads_per_group = std::clamp(m_config.threads_per_group, 1, kGroupThreadsMax);
    m_engine.m_timing_log_path = m_config.timing_log_path;
    // Everything the pool copies of the engine is settled before any thread runs.
    Log(" == Setup if Check will be done on CPU (1) or GPU (2) ==");
    char line[160];
    for (int id = 0; id < kVideoChecks; ++id) {
        std::snprintf(line, sizeof line, "video_settings.parameter[%d] = %d  ", id,
                      m_config.settings.video_modes[id]);
        Log(line);
    }
    LogDeadPixelSettings();
    if (m_config.use_gpu) SetUpGpu();
    // Whether a device was obtained is an input here, so SetUpGpu comes first. SetUpSequenceHelper
    // asks the engine for mode words and therefore follows.
    m_engine.SetupCheckModes(m_config.settings, m_ocl != nullptr);
    m_min_free_slots = m_engine.SelectPreprocessingSteps(m_config.settings);
    SetUpSequenceHelper();
    std::snprintf(line, sizeof line, "PSE history window = %d pictures (frame rate %d)",
                  m_sequence_helper.FrameRate(), m_config.frame_rate);
    Log(line);
    std::snprintf(line, sizeof line, "m_NumberOfPreprocessingSubThreads = %d",
                  m_engine.m_pre.thread_count);
    Log(line);
}

// Waits without asking the threads to stop; the run must end through the decoder, the ring's abort
// or the sink's stop request.
VideoAnalysisThreads::~VideoAnalysisThreads() { Join(); }

void VideoAnalysisThreads::LogDeadPixelSettings() const {
    if (m_config.settings.video_modes[VONTRIX_VIDEO_CHECK_DEAD_PIXEL] == VQA_MODE_OFF) return;
    // The settings as the project gives them; the engine replaces what is out of range.
    const DeadPixelSettings& given = m_config.settings.dead_pixel;
    const DeadPixelSettings used = ClampDeadPixelSettings(given);
    const struct {
        const char* setting;
        const char* member;
        int32_t given, used;
    } kLines[] = {
        {"QC_SETTING_DEAD_PIXEL_1_COMPLEXITY:", "cur_setting->complexity", given.complexity,
         used.complexity},
        {"QC_SETTING_DEAD_PIXEL_2_PIXEL_DISTANCE:", "cur_setting->pixel_distance", given.distance,
         used.distance},
        {"QC_SETTING_DEAD_PIXEL_3_MAX_NEIGHBOURING_DEVIATION:",
         "cur_setting->max_neighbouring_deviation", given.neighbour_deviation,
         used.neighbour_deviation},
        {"QC_SETTING_DEAD_PIXEL_4_MIN_DEVIATION_DP_vs_SURROUNDING:",
         "cur_setting->min_deviation_dp_vs_surrounding", given.pixel_deviation,
         used.pixel_deviation},
        {"QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK:", "cur_setting->single_frame_check",
         given.single_frame, used.single_frame},
    };
    Log("*** Dead Pixel algorithm Setting ***** ");
    char line[200];
    for (const auto& l : kLines) {
        std::snprintf(line, sizeof line, "%-58s%-54s= %d  ", l.setting, l.member, l.given);
        Log(line);
        // A second line appears just for a setting that clamping changed, so the log shows both
        // the project's value and the one in use.
        if (l.used != l.given) {
            std::snprintf(line, sizeof line, "%s out of range: %d used in place of %d", l.setting,
                          l.used, l.given);
            Log(line);
        }
    }
}

// Used at construction and again when a new run of pictures starts, so it rebuilds everything the
// sequence rules remember, including the PSE history and its pending record.
void VideoAnalysisThreads::SetUpSequenceHelper() {
    m_sequence_helper = VqaHelper{};
    for (int id : kSequenceCheckIds) m_sequence_helper.SetCheckMode(id, m_engine.ModeWord(id));
    m_sequence_helper.SetFrameRate(m_config.frame_rate);
    m_pse_history = PseHistory{};
    std::memset(&m_pse_newest, 0, sizeof m_pse_newest);
}

void VideoAnalysisThreads::SetUpGpu() {
    using namespace vontrix::opencl;
    const OpenClLog log{m_config.timing_log_path, m_config.project_log};
    m_ocl = OclVqaEngine::Create(OpenClRuntime::Process(), log, WantedDeviceType(),
                                 m_config.opencl_cache_folder);
    // Failure is not fatal: m_ocl stays null, and the constructor then sets up the check modes
    // without a GPU.
    if (!m_ocl) {
        std::printf("Error in m_cpu_gpu_analyzer_object.Init ()\n");
        log.Info("Error in m_cpu_gpu_analyzer_object.Init ()\n");
        log.Info(
            "Error in m_cpu_gpu_analyzer_object.CreateGpuAnalyserObject () => falling back "
            "to CPU\n");
        Log("Error in m_cpu_gpu_analyzer_object.CreateGpuAnalyserObject () => falling back to "
            "CPU");
        return;
    }
    // The engine gets a raw pointer while m_ocl keeps ownership, so m_ocl must stay in place as
    // long as the engine is used.
    m_engine.m_gpu = m_ocl.get();
    Log("GPU analyser ready: checks with mode word 2 run on the OpenCL device");
}

// Must not be called again before Join: assigning to a std::thread that is still joinable
// terminates the process.
void VideoAnalysisThreads::Start() {
    m_threads[0] = std::thread(&VideoAnalysisThreads::PreprocessingInput, this);
    m_threads[1] = std::thread(&VideoAnalysisThreads::PreprocessingOutput, this);
    m_threads[2] = std::thread(&VideoAnalysisThreads::AnalysisInput, this);
    m_threads[3] = std::thread(&VideoAnalysisThreads::AnalysisOutput, this);
}

void VideoAnalysisThreads::Join() {
    // The joinable test permits a Join without a Start, and a second one from the destructor after
    // an explicit call.
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

void VideoAnalysisThreads::Log(const char* text) const {
    if (m_config.project_log) m_config.project_log(text);
}

bool VideoAnalysisThreads::ended() const { return m_stop.load() || m_ring.aborted(); }

// The caller holds the ring's mutex, otherwise the states could change during the count.
int VideoAnalysisThreads::CountInState(int state) const {
    int n = 0;
    for (int i = 0; i < m_ring.ring_length; ++i)
        if (m_ring.state(i) == state) ++n;
    return n;
}

// First stage. It waits for the first picture to learn depth and size, completes the engine and
// starts the preprocessing groups, then pairs each decoded ring entry with the next slot until the
// stream or the run ends.
void VideoAnalysisThreads::PreprocessingInput() {
    std::unique_lock lock(*m_ring.mutex);
    while (m_ring.queued() == 0 && m_ring.decoder_running() && !ended())
        m_ring.decoded_cond->wait_for(lock, kDecodedWait);
    const bool firstDecoded = m_ring.state(m_pre_position) == kDecoded;
    lock.unlock();

    // Stream settings from the first picture.
    EnginePicture first;
    // Stays 8 when there is no first picture or its pixel format yields no depth.
    int depth = 8;
    if (firstDecoded && m_ring.picture(m_pre_position, first)) {
        int d = VqaDepthOfPixelFormat(first.pixel_format);
        if (d > 0) depth = d;
    }
    if (m_config.lookup_source) m_config.lookup = m_config.lookup_source(depth);
    m_engine.SetEngineSettings(m_config.settings, m_slots.get(), m_config.lookup, depth);
    m_engine.SetLookupForDepth(m_config.lookup_source);
    char line[160];
    if (m_config.settings.still_image_check && m_config.load_still_images && first.width > 0) {
        // Before any picture reaches the checks, so that the workers only ever read them.
        std::vector<StillImagePlanes> images;
        const int rc = m_config.load_still_images(first.width, first.height, images);
        if (rc != 0) {
            std::snprintf(line, sizeof line, "vontrix_load_still_image_ref_picture: %d", rc);
            Log(line);
        }
        m_engine.TakeStillImages(images, first.width, first.height);
        m_slots->still_images_loaded = true;
    }
    std::snprintf(
        line, sizeof line,
        "video_preprocessing_input_thread:  m_NumberOfPreprocessingMainThreads          = %d  ",
        kAnalysisSlots);
    Log(line);
    for (auto& g : m_pre_groups) {
        g.thread_count = m_engine.m_pre.thread_count;
        CreatePreprocessingGroupThreads(g, m_engine);
    }
    lock.lock();
    m_pre_running = 1;
    m_in_preprocessing = 0;
    m_free_slots = kAnalysisSlots;
    // Opens the gate for PreprocessingOutput and AnalysisInput, so it is set last. If
    // m_pre_running were still 0 at that point, AnalysisInput could find no ready slot and leave
    // at once.
    m_pre_groups_ready = 1;

    // Slots are used in a fixed circle, and the later stages walk the same circle; this is what
    // keeps pictures in stream order.
    for (int64_t n = 0;; ++n) {
        const int s = int(n % kAnalysisSlots);
        bool take = false;
        while (!take) {
            if (ended()) break;
            // The free-slot test is made before this picture takes its own: with a minimum of 3
            // and 3 free, the picture starts and 2 remain.
            const bool room = m_in_preprocessing < kPicturesInPreprocessingMax &&
                              m_free_slots >= m_min_free_slots;
            if (room && m_ring.state(m_pre_position) == kDecoded) {
                take = true;
                break;
            }
            // The normal end: the decoder has stopped and no decoded entry is left. Testing the
            // decoder alone would lose pictures still waiting in the ring.
            if (room && !m_ring.decoder_running() && CountInState(kDecoded) == 0) break;
            m_ring.decoded_cond->wait_for(lock, kDecodedWait);
        }
        if (!take) break;

        const int pos = m_pre_position;
        m_pre_position = (m_pre_position + 1) % m_ring.ring_length;
        // Entry, slot and counters are claimed together under the lock, so the copying and group
        // start below can run without it.
        m_ring.set_state(pos, kInPreprocessing);
        ++m_in_preprocessing;
        --m_free_slots;
        m_slots->slots[s].state = kInPreprocessing;
        // Remembers which ring entry the slot serves; PreprocessingOutput and AnalysisInput find
        // the entry through this table.
        m_slot_entry[s] = pos;
        lock.unlock();

        AnalysisSlot& slot = m_slots->slots[s];
        EnginePicture pic;
        const bool pictured = m_ring.picture(pos, pic);
        // A negative hdr_flag marks a slot whose stream values are not set yet. The assignment
        // below leaves 0 or 1, so later pictures in the slot skip this block. HDR needs both a
        // transfer kind above 0 and a primaries kind above 1.
        if (slot.hdr_flag < 0) {
            slot.transfer_kind = m_config.transfer_kind;
            slot.primaries_kind = m_config.primaries_kind;
            slot.hdr_flag = slot.transfer_kind > 0 && slot.primaries_kind > 1;
            slot.frame_rate = m_config.frame_rate;
            // Before the slot's buffers are made: interlaced pictures get field DC images.
            slot.field_flag = pictured && pic.interlaced != 0;
        }
        if (pictured) {
            if (m_engine.TakePictureIntoSlot(pic, s) < 0) slot.has_picture = false;
        } else {
            // The frame still travels through all stages to keep its place in the order; it
            // carries the pipeline's first seven columns and its frame number.
            slot.has_picture = false;
            const int64_t* cols = m_ring.columns(pos);
            for (int i = 0; i < 7; ++i) slot.result.columns[i] = cols[i];
            slot.frame_number = int32_t(cols[0]);
        }
        // Group and slot share one index, so PreprocessingOutput can collect the groups in slot
        // order.
        AnalysisThreadGroup& g = m_pre_groups[s];
        g.ring_position = pos;
        StartGroup(g, s);
        lock.lock();
    }
    // Every started picture finishes its preprocessing before the groups stop.
    while (m_in_preprocessing > 0) m_ring.ready_cond->wait_for(lock, kReadyWait);
    // Set before the groups stop: PreprocessingOutput reads it when a collection comes back
    // incomplete and would otherwise move on to the next group.
    m_pre_input_finished = 1;
    lock.unlock();
    for (auto& g : m_pre_groups) StopGroup(g);
    m_ring.ready_cond->notify_all();
}

// Collects the groups in the order they were started, so a picture that finishes early is not
// marked ready before its predecessors.
void VideoAnalysisThreads::PreprocessingOutput() {
    while (!m_pre_groups_ready) std::this_thread::sleep_for(kStartPoll);
    for (int g = 0;; g = (g + 1) % kAnalysisSlots) {
        bool all = false;
        int s = CollectGroup(m_pre_groups[g], &all);
        std::unique_lock lock(*m_ring.mutex);
        if (!all) {
            if (m_pre_input_finished) break;
            continue;
        }
        const int pos = m_slot_entry[s];
        if (m_ring.state(pos) == kInPreprocessing) {
            m_ring.set_state(pos, kReady);
            m_slots->slots[s].state = kReady;
            --m_in_preprocessing;
            m_ring.ready_cond->notify_all();
        }
    }
    std::lock_guard lock(*m_ring.mutex);
    // Cleared after the last slot was marked ready. AnalysisInput takes it as the promise that no
    // further slot will become ready.
    m_pre_running = 0;
    m_ring.ready_cond->notify_all();
}

// Third stage: gives ready slots, in slot order, to the analysis groups in turn.
void VideoAnalysisThreads::AnalysisInput() {
    while (!m_pre_groups_ready) std::this_thread::sleep_for(kStartPoll);
    const int groups = m_config.analysis_groups;
    for (int a = 0; a < groups; ++a) {
        m_groups[a].thread_count = m_config.threads_per_group;
        CreateAnalysisGroupThreads(m_groups[a], m_engine);
    }
    std::unique_lock lock(*m_ring.mutex);
    m_in_checks = 0;
    m_groups_ready = 1;
    int j = 0, a = 0;
    while (!ended()) {
        AnalysisSlot& slot = m_slots->slots[j];
        // AnalysisOutput lowers m_in_checks in group order, so a count below groups means group a
        // has been collected. With 2 groups, the third picture waits until group 0 has given up
        // the first.
        if (slot.state == kReady && m_in_checks < groups) {
            // The read position moves only with a taken picture, so it cannot drift.
            const int pos = m_slot_entry[j];
            ++m_in_checks;
            m_ring.set_state(pos, kInChecks);
            slot.state = kInChecks;
            m_analysis_position = (pos + 1) % m_ring.ring_length;
            lock.unlock();
            m_groups[a].ring_position = pos;
            StartGroup(m_groups[a], j);
            j = (j + 1) % kAnalysisSlots;
            a = (a + 1) % groups;
            lock.lock();
            continue;
        }
        // The other slots are looked at too, so the loop does not end while one of them is still
        // ready.
        if (!m_pre_running && slot.state != kReady) {
            bool anyReady = false;
            for (const auto& sl : m_slots->slots) anyReady |= sl.state == kReady;
            if (!anyReady) break;
        }
        m_ring.ready_cond->wait_for(lock, kReadyWait);
    }
    while (m_in_checks > 0 && !m_stop) m_ring.ready_cond->wait_for(lock, kReadyWait);
    // The wait above gives up on m_stop because AnalysisOutput then collects no more and the count
    // would not reach zero. This flag precedes StopGroup so that an incomplete collection is read
    // as the end.
    m_analysis_input_finished = 1;
    lock.unlock();
    for (int g = 0; g < groups; ++g) StopGroup(m_groups[g]);
}

// Last stage: merges each collected slot into its ring columns and keeps the newest frames in a
// window, so that the sequence rules can see later frames before the oldest one is handed over.
void VideoAnalysisThreads::AnalysisOutput() {
    while (!m_groups_ready) std::this_thread::sleep_for(kStartPoll);
    const int groups = m_config.analysis_groups;
    int64_t* window[kResultWindow] = {};  // newest first
    int positions[kResultWindow] = {};    // their ring positions
    int filled = 0;
    bool windowWasFull = false;

    // Finishes the oldest of the n frames, at index n - 1. Without sequence checks the frame still
    // reaches frame_done.
    auto finishOldest = [&](int n, bool sequence, bool newestTaken) {
        if (sequence) RunSequenceChecks(window, n, newestTaken);
        if (sequence && m_sink.sequence_checks) m_sink.sequence_checks(window, n);
        if (m_sink.frame_done) m_sink.frame_done(window[n - 1], positions[n - 1]);
    };
    auto release = [&]() {
        {
            std::lock_guard lock(*m_ring.mutex);
            m_ring.release_one();
        }
        // Called after the mutex is released, so the callback does not run under the ring's lock.
        if (m_ring.picture_freed) m_ring.picture_freed();
    };

    for (int k = 0;; k = (k + 1) % groups) {
        bool all = false;
        int s = CollectGroup(m_groups[k], &all);
        if (!all) {
            std::lock_guard lock(*m_ring.mutex);
            if (m_analysis_input_finished) break;
            continue;
        }
        AnalysisSlot& slot = m_slots->slots[s];
        const int pos = m_groups[k].ring_position;
        int64_t* cols = m_ring.columns(pos);
        // This must come before the merge below, which already writes the new frame into the
        // dead-pixel history and replaces the pending PSE record. The totals in m_hdr_stream are
        // left alone and continue across runs.
        if (slot.has_picture && slot.starts_run) {
            // Pictures of a new size, depth or layout: the frames before them finish as at the
            // end of a stream, and every history over finished frames starts again.
            for (int n = filled; n > 0; --n) {
                finishOldest(n, windowWasFull, false);
                release();
            }
            filled = 0;
            windowWasFull = false;
            SetUpSequenceHelper();
            m_helper.m_dead_pixels.StartAgain();
            char line[160];
            std::snprintf(line, sizeof line,
                          "Pictures of %dx%d, %d bits, layout %d from frame %d: histories start "
                          "again",
                          slot.kind.width, slot.kind.height, slot.kind.bit_depth, slot.kind.layout,
                          slot.frame_number);
            Log(line);
        }
        // Reads the slot's results, so it has to precede the block that counts the slot as free;
        // after that PreprocessingInput may fill it again.
        MergeFrameResult(slot, cols);
        {
            std::lock_guard lock(*m_ring.mutex);
            m_ring.set_state(pos, kResultsTaken);
            slot.state = kResultsTaken;
            --m_in_checks;
            ++m_free_slots;
            // The lower m_in_checks concerns AnalysisInput, which waits on ready_cond; the extra
            // free slot concerns PreprocessingInput, which waits on decoded_cond.
            m_ring.ready_cond->notify_all();
            m_ring.decoded_cond->notify_all();
        }
        ++m_frames_taken;

        for (int i = kResultWindow - 1; i > 0; --i) {
            window[i] = window[i - 1];
            positions[i] = positions[i - 1];
        }
        // The window points into the ring's own columns, so an entry must not be released before
        // its frame is finished.
        window[0] = cols;
        positions[0] = pos;
        // If the window held 5 frames, the fifth would finish the first and leave 4, and from then
        // on each new frame would finish one.
        if (++filled == kResultWindow) {
            windowWasFull = true;
            finishOldest(kResultWindow, true, true);
            release();
            --filled;
        }

        // While paused, this thread collects nothing, so the earlier stages come to a halt once
        // groups and slots are used up. An abort of the ring ends the pause.
        for (int polls = 0; m_sink.paused && m_sink.paused() && !m_ring.aborted(); ++polls) {
            if (polls % kPauseReportPolls == 0) std::printf("Sleep Mode !\n");
            std::this_thread::sleep_for(kPausePoll);
        }
        if (m_sink.stop_requested && m_sink.stop_requested()) {
            // The input side stops too; what is in flight is dropped with the run.
            m_stop = 1;
            m_ring.ready_cond->notify_all();
            m_ring.decoded_cond->notify_all();
            break;
        }
    }
    // The frames still in the window, oldest first; sequence checks only when the stream
    // ever filled the window.
    for (int n = filled; n > 0; --n) finishOldest(n, windowWasFull, false);
    // Follows the last frame_done, and finished comes after it, so the sink gets the stream's
    // totals once its frames are complete.
    HandOverStreamResults();
    if (m_sink.finished) m_sink.finished();
    m_output_finished = 1;
}

// Moves one frame's results from the slot to its ring columns and feeds the histories and stream
// sums. It relies on being called once per frame, in stream order.
void VideoAnalysisThreads::MergeFrameResult(const AnalysisSlot& slot, int64_t* cols) {
    if (slot.has_picture)
        for (int id = 0; id < VONTRIX_VIDEO_CHECK_END; ++id)
            if (engineColumn(id)) cols[id] = slot.result.columns[id];
    if (m_engine.ModeWord(VONTRIX_VIDEO_CHECK_DEAD_PIXEL) != VQA_MODE_OFF) {
        DeadPixelRecord record = slot.result.dead_pixels;
        if (!slot.has_picture) {
            // Nothing was examined: the history repeats its newest positions.
            record.examined = 0;
            record.frame_number = int32_t(cols[VONTRIX_VIDEO_CHECK_FRAME_NR]);
        }
        m_helper.m_dead_pixels.vqa_push_dead_pixel_history(record);
        cols[VONTRIX_VIDEO_CHECK_DEAD_PIXEL] =
            m_helper.m_dead_pixels.vqa_count_dead_pixel_repeats(record);
    }
    if (m_engine.ModeWord(VONTRIX_VIDEO_CHECK_PSE) == VQA_MODE_PSE_METHOD4) {
        // A frame without a picture leaves an all-zero record that carries just its frame number,
        // not the measures of the frame before.
        std::memset(&m_pse_newest, 0, sizeof m_pse_newest);
        if (slot.has_picture)
            std::memcpy(&m_pse_newest, &slot.result.measures[kVqaPseRecordMeasure],
                        sizeof m_pse_newest);
        m_pse_newest.frame_number = int32_t(cols[VONTRIX_VIDEO_CHECK_FRAME_NR]);
        m_pse_params.hdr = slot.hdr_flag > 0;
        m_pse_params.transfer_kind = slot.transfer_kind;
        m_pse_params.fields = slot.field_flag != 0;
        m_pse_params.pictures_per_second = slot.frame_rate;
    }
    if (slot.has_picture &&
        m_engine.AnyMode({VONTRIX_VIDEO_CHECK_HDR_MAXFALL, VONTRIX_VIDEO_CHECK_HDR_MAXCLL})) {
        VontrixHdrStreamResults frame;
        // The measures array carries whole records as raw bytes, HDR results at its start and the
        // PSE record at kVqaPseRecordMeasure; their layout must match what the engine stored
        // there.
        std::memcpy(&frame, slot.result.measures, sizeof frame);
        vqa_add_frame_hdr_paramter(cols[VONTRIX_VIDEO_CHECK_FRAME_NR], frame, m_hdr_stream);
    }
}

// Works on narrowed copies and writes them back to every frame in the window, so a frame can be
// revised several times before it becomes the oldest. Narrowing keeps the low 32 bits as signed:
// 4294967301 becomes 5 and 4294967295 becomes -1.
void VideoAnalysisThreads::RunSequenceChecks(int64_t* const* window, int n, bool newestTaken) {
    VqaFrameResult work[kResultWindow];
    for (int i = 0; i < n; ++i) {
        std::memset(&work[i], 0, sizeof work[i]);
        // The sequence rules work on 32-bit values.
        for (int id = 0; id < VONTRIX_VIDEO_CHECK_END; ++id)
            work[i].columns[id] = int64_t(int32_t(uint32_t(uint64_t(window[i][id]))));
    }
    m_sequence_helper.vqa_analyse_sequence(work, n);
    // The newest record is evaluated, but the result goes to the oldest frame, the one about to be
    // finished. While the window drains no new record arrives, so evaluating again would use the
    // same one twice.
    if (newestTaken && m_engine.ModeWord(VONTRIX_VIDEO_CHECK_PSE) == VQA_MODE_PSE_METHOD4)
        work[n - 1].columns[VONTRIX_VIDEO_CHECK_PSE] =
            m_pse_history.PseHistoryEvaluation(m_pse_newest, m_pse_params);
    // Full-width columns are skipped because their copies were cut to 32 bits; the window keeps
    // the original values.
    for (int i = 0; i < n; ++i)
        for (int id = 0; id < VONTRIX_VIDEO_CHECK_END; ++id)
            if (!fullWidthColumn(id)) window[i][id] = work[i].columns[id];
}

void VideoAnalysisThreads::HandOverStreamResults() {
    char line[200];
    std::snprintf(
        line, sizeof line,
        "vontrix_input_details.analysis_options.video.parameter[VONTRIX_VQA_HDR_MAX_FALL] : %d",
        m_config.settings.video_modes[VONTRIX_VIDEO_CHECK_HDR_MAXFALL]);
    Log(line);
    const bool hdr =
        m_engine.AnyMode({VONTRIX_VIDEO_CHECK_HDR_MAXFALL, VONTRIX_VIDEO_CHECK_HDR_MAXCLL});
    // The covered-cell counts are entered before stream_sums is called, so the sink receives them
    // with the sums.
    if (hdr) {
        // Every covered cell of the stream's map goes up by one; the counts give the covered
        // cells per gamut region.
        vqa_add_frame_cie_2_logging(m_helper.m_cie_logging_result, CieStreamMap(*m_slots));
        const CieLoggingResult& cie = m_helper.m_cie_logging_result;
        m_hdr_stream.cie_cells_709 = cie.cells_709;
        m_hdr_stream.cie_cells_p3 = cie.cells_p3;
        m_hdr_stream.cie_cells_outside = cie.cells_outside;
        Log("=> Store global CIE Frame");
    }
    // The sink gets the sums before the averaging step below works on the same m_hdr_stream; the
    // CIE result is null when both HDR checks are off.
    if (m_sink.stream_sums)
        m_sink.stream_sums(m_hdr_stream, hdr ? &m_helper.m_cie_logging_result : nullptr);
    Log("m_vqa_helper_object.vqa_calc_avg_hdr_stream_paramter");
    vqa_calc_avg_hdr_stream_paramter(m_hdr_stream, lightLevelsOf(m_engine.m_lookup));
    Log("Vontrix_SetHdrStreamResults ()");
    if (m_sink.stream_results) m_sink.stream_results(m_hdr_stream);
}

// Searches the history by frame number and gives null for a frame it does not hold. AnalysisOutput
// updates this history without a lock, so the record is to be read before the next frame is
// merged.
const DeadPixelRecord* VideoAnalysisThreads::DeadPixelRecordOf(int64_t frame) const {
    for (int i = 0; i < kDeadPixelHistoryEntries; ++i) {
        const DeadPixelRecord* r = m_helper.m_dead_pixels.Entry(i);
        // A null entry ends the search; later indexes are not tried.
        if (!r) return nullptr;
        if (r->frame_number == frame) return r;
    }
    return nullptr;
}
