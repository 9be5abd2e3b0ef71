/*
 * Decides which checks run and on what device, which preprocessing steps they need and which
 * thread has each, then runs those steps and the sixteen check steps on one analysis slot.
 * SetupCheckModes, SelectPreprocessingSteps and SetEngineSettings come first; without the slot
 * table from the last of them, the two Run methods do no work. Pool threads use copies of a
 * configured engine, which share the slot table, so planes made by one thread reach the others
 * through the slot. A failure on the GPU path costs a second pass on the CPU, not the picture.
 */
#include "CpuGpuAnalyzer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>

#include <vontrix/records.h>

#include "opencl/OclVqaEngine.h"

namespace {

// These ids index the mode word arrays directly and without a range check, so each must stay below
// kVideoChecks.
constexpr int kIdDv = VONTRIX_VIDEO_CHECK_DV_ARTIFACTS, kIdFlash = VONTRIX_VIDEO_CHECK_FLASH,
              kIdNoise = VONTRIX_VIDEO_CHECK_NOISE, kIdDeadPixel = VONTRIX_VIDEO_CHECK_DEAD_PIXEL,
              kIdGamut = VONTRIX_VIDEO_CHECK_GAMUT_ERROR,
              kIdTestPattern = VONTRIX_VIDEO_CHECK_TEST_PATTERN,
              kIdColorFrames = VONTRIX_VIDEO_CHECK_COLOR_FRAMES, kIdPse = VONTRIX_VIDEO_CHECK_PSE,
              kIdReserved6 = VONTRIX_VIDEO_CHECK_RESERVED_6,
              kIdPillarBox = VONTRIX_VIDEO_CHECK_PILLAR_BOX,
              kIdLetterBox = VONTRIX_VIDEO_CHECK_LETTER_BOX,
              kIdMaxFall = VONTRIX_VIDEO_CHECK_HDR_MAXFALL,
              kIdMaxCll = VONTRIX_VIDEO_CHECK_HDR_MAXCLL,
              kIdDiffFrames = VONTRIX_VIDEO_CHECK_DIFF_FRAMES;

constexpr int kMinFreeSlotsWithHistory = 4;  // checks that look at several pictures back
constexpr int kMinFreeSlots = 2;
constexpr int kLogEveryPictures = 100;

using CheckStep = double (*)(CpuGpuAnalyzer&, AnalysisSlot&, int);

// The sixteen steps in their order; steps of checks that this engine does not carry are
// empty and skipped.
const CheckStep kCheckSteps[16] = {
    vqa_PerformDeadPixelCheck,               // dead pixel
    vqa_PerformFreezeAndTemporalComplexity,  // freeze, temporal complexity
    vqa_PerformVideoLevelChecks,             // black and levels
    vqa_PerformGamutChecks,                  // gamut
    vqa_PerformBlankingChecks,               // blanking, pillar and letter box
    vqa_PerformHdrChecks,                    // HDR light levels
    vqa_PerformInterlaceAndlineErrorChecks,  // interlacing and line errors
    vqa_PerformDiffFrameChecks,              // difference frames
    vqa_PerformBlockingBlurringChecks,       // blockiness, blurriness
    vqa_check_dv_errors_cpu,                 // DV
    vqa_check_dct_noise_cpu,                 // DCT noise
    vqa_check_digi_beta_errors_cpu,          // Digital Betacam
    vqa_check_still_image_cpu,               // still images
    vqa_check_test_pattern_cpu,              // test pattern, colour frames
    vqa_check_pse_artifacts_cpu,             // flash, PSE
    vqa_check_video_quality_cpu,             // picture quality
};

}  // namespace

// Readings are only good for differences. The clock is monotonic, so setting the system time while
// a step runs cannot give a negative duration.
double VqaClockSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The DCT tables and the GPU lock are created once here and then shared by every copy through the
// shared pointers. The tables are const, so the threads can read them without a lock.
CpuGpuAnalyzer::CpuGpuAnalyzer()
    : m_dct(std::make_shared<const DctTables>()),
      m_gpu_lock(std::make_shared<std::recursive_mutex>()) {}

// A member missing from this list gets its in-class default in the copy, so a new setting has to
// be added here to reach the pool threads. The EBU R 103 table starts empty and is built per copy,
// which spares its first use a lock.
CpuGpuAnalyzer::CpuGpuAnalyzer(const CpuGpuAnalyzer& o)
    : m_result{},
      m_gpu_in_use(o.m_gpu_in_use),
      m_checks_on_gpu(o.m_checks_on_gpu),
      m_gpu(o.m_gpu),
      m_pre(o.m_pre),
      m_lowpass(o.m_lowpass),
      m_lookup(o.m_lookup),
      m_lookup_for_depth(o.m_lookup_for_depth),
      m_bit_depth(o.m_bit_depth),
      m_levels(o.m_levels),
      m_project(o.m_project),
      m_blocking(o.m_blocking),
      m_full_range(o.m_full_range),
      m_blanking_black(o.m_blanking_black),
      m_dead_pixel(o.m_dead_pixel),
      m_dct(o.m_dct),
      m_ebu103_table(),
      m_slots(o.m_slots),
      m_gpu_lock(o.m_gpu_lock),
      m_log_switch(0),
      m_timing_log_path(o.m_timing_log_path) {
    std::memcpy(m_modes, o.m_modes, sizeof m_modes);
    std::memcpy(m_project_modes, o.m_project_modes, sizeof m_project_modes);
    for (int i = 0; i < kPreprocessingThreadsMax; ++i) m_step_flags[i] = o.m_step_flags[i];
}

// Every word other than 0 counts as on, including the method 4 word that SetupCheckModes may store
// for PSE.
bool CpuGpuAnalyzer::AnyMode(std::initializer_list<int> ids) const {
    for (int id : ids)
        if (m_modes[id] != VQA_MODE_OFF) return true;
    return false;
}

// Only the word 2 counts, so PSE by method 4 (word 4) is on for AnyMode but not here.
bool CpuGpuAnalyzer::AnyGpuMode(std::initializer_list<int> ids) const {
    for (int id : ids)
        if (m_modes[id] == VQA_MODE_GPU) return true;
    return false;
}

void CpuGpuAnalyzer::SetupCheckModes(const EngineProjectSettings& s, bool gpuAvailable) {
    m_checks_on_gpu = 0;
    for (int id = 0; id < kVideoChecks; ++id) {
        int32_t w = s.video_modes[id];
        if (w == VQA_MODE_GPU && !gpuAvailable) w = VQA_MODE_CPU;
        m_modes[id] = w;
        if (w == VQA_MODE_GPU) m_checks_on_gpu = 1;
    }
    // Pillar and letter box feed the HDR light levels; they follow MaxFALL, else MaxCLL.
    int32_t hdr = m_modes[kIdMaxFall] != VQA_MODE_OFF ? m_modes[kIdMaxFall] : m_modes[kIdMaxCll];
    // The word copied has already been lowered to CPU if there is no GPU. With MaxFALL 0 and
    // MaxCLL 2 both box checks get 2, whatever the project chose for them; with both light levels
    // off they keep their own words.
    if (hdr != VQA_MODE_OFF) m_modes[kIdPillarBox] = m_modes[kIdLetterBox] = hdr;
    // PSE never keeps a GPU word: a project word of 2 becomes 4 when method 4 is chosen and 1
    // otherwise.
    if (m_modes[kIdPse] != VQA_MODE_OFF)
        m_modes[kIdPse] = s.pse_method4 ? VQA_MODE_PSE_METHOD4 : VQA_MODE_CPU;
    // The snapshot comes after all adjustments, so it holds the effective words and not the raw
    // project words.
    std::memcpy(m_project_modes, m_modes, sizeof m_project_modes);
}

// Needs are read from the project's raw words, not from m_modes; a GPU word lowered to CPU is
// still non-zero and gives the same need.
int CpuGpuAnalyzer::SelectPreprocessingSteps(const EngineProjectSettings& s) {
    const int32_t* v = s.video_modes;
    m_pre.dct.needed = v[kIdNoise] || v[kIdReserved6] || v[kIdDv];
    m_pre.dc.needed = v[kIdPse] || v[kIdFlash] || v[kIdDiffFrames] || s.still_image_check;
    // The dead pixel check needs the Y/R/G/B planes only when it runs on the GPU, so m_gpu has to
    // be set before this call.
    m_pre.yrgb.needed = v[kIdGamut] || v[kIdTestPattern] || v[kIdColorFrames] || v[kIdMaxFall] ||
                        v[kIdMaxCll] || (v[kIdDeadPixel] == VQA_MODE_GPU && m_gpu);
    // The filter reads the Y/R/G/B planes, so it can never be needed without them.
    m_pre.ebu103.needed = m_pre.yrgb.needed && s.lowpass_filter;
    // Every step is requested; a step is active when it is needed too.
    for (PreprocessingStep* st : {&m_pre.dct, &m_pre.dc, &m_pre.yrgb, &m_pre.ebu103})
        st->active = st->needed;

    // The filter shares a thread with the Y/R/G/B step because it reads what that step has just
    // written. With all four steps active this gives 1 + 1 + 1 = 3, the size of m_step_flags.
    int n = m_pre.dct.active + m_pre.dc.active + (m_pre.yrgb.active || m_pre.ebu103.active);
    m_pre.thread_count = n < 1 ? 1 : n;
    for (auto& f : m_step_flags) f = PreprocessingStepFlags{};
    // A single thread gets every flag. This also covers the case of no active step, where the
    // flags do no harm because the active words are tested as well.
    if (m_pre.thread_count == 1) {
        m_step_flags[0] = PreprocessingStepFlags{true, true, true, true};
    } else {
        // Threads are filled without gaps: with DC and Y/R/G/B active but no DCT, thread 0 has DC
        // and thread 1 has Y/R/G/B with the filter.
        int t = 0;
        if (m_pre.dct.active) m_step_flags[t++].dct = true;
        if (m_pre.dc.active) m_step_flags[t++].dc = true;
        if (m_pre.yrgb.active || m_pre.ebu103.active) {
            m_step_flags[t].yrgb = true;
            m_step_flags[t].ebu103 = true;
        }
    }
    bool history = v[kIdDeadPixel] || v[kIdPse] || v[kIdFlash];
    return history ? kMinFreeSlotsWithHistory : kMinFreeSlots;
}

void CpuGpuAnalyzer::SetEngineSettings(const EngineProjectSettings& s, AnalysisSlotTable* slots,
                                       const ColorLookupView& lookup, int bitDepth) {
    m_lookup = lookup;
    m_lowpass = s.lowpass_filter;
    m_slots = slots;
    m_dead_pixel = ClampDeadPixelSettings(s.dead_pixel);
    // Everything above is taken over on each call; this block runs once, at the first call with a
    // depth above 0. A later change of depth goes through LevelsForDepth, which starts from the
    // m_project kept here.
    if (m_bit_depth == 0 && bitDepth > 0) {
        m_project = s;
        m_full_range = s.hdr_full_range;
        // From a 10-bit code value to the 8-bit scale: the default 20 becomes 5.
        m_blanking_black = s.blanking_black_level / 4;
        m_levels = MakeLevelParams(bitDepth, s.luma_headroom_level, s.luma_footroom_level,
                                   s.chroma_headroom_level, s.line_offset);
        m_bit_depth = m_levels.bit_depth;
    }
}

LevelParams CpuGpuAnalyzer::LevelsForDepth(int bitDepth) const {
    if (bitDepth == m_levels.bit_depth || bitDepth <= 0) return m_levels;
    return MakeLevelParams(bitDepth, m_project.luma_headroom_level, m_project.luma_footroom_level,
                           m_project.chroma_headroom_level, m_project.line_offset);
}

ColorLookupView CpuGpuAnalyzer::LookupForDepth(int bitDepth) const {
    const int own = m_lookup.entries;
    // Tables have one entry per code: 256 up to 8 bits, 1024 for 10 bits, and 4096 for every other
    // depth. Equal entry counts mean that the stream's own tables already fit.
    const int wanted = bitDepth <= 8 ? 256 : bitDepth == 10 ? 1024 : 4096;
    if (bitDepth <= 0 || wanted == own || !m_lookup_for_depth) return m_lookup;
    return m_lookup_for_depth(bitDepth);
}

// Called by every preprocessing thread for the same job; each step function compares the thread
// number with its flags and returns 0 when the step belongs to another thread. The sum is
// therefore this thread's own time.
double CpuGpuAnalyzer::RunPreprocessingSteps(int job, int thread) {
    if (!m_slots || job < 0 || job >= kAnalysisSlots) return 0;
    AnalysisSlot& slot = m_slots->slots[job];
    if (!slot.has_picture) return 0;
    m_log_switch = slot.frame_number % kLogEveryPictures == 0;
    double ms = 0;
    // The order matters: the filter on the next line works on the planes this step fills, in the
    // same thread.
    if (m_pre.yrgb.active) ms += Input_2_yrgb_Frame(*this, slot, thread);
    if (m_pre.ebu103.active) ms += EBU103_Filter_yrgb_Frame(*this, slot, thread);
    // This is called on every thread, not just on those with a DCT or DC flag, because the CPU DCT
    // is shared out among all of them.
    if (m_pre.dct.active || m_pre.dc.active) ms += Perform_DC_and_DCT(*this, slot, thread);
    return ms;
}

void CpuGpuAnalyzer::RunCheckEngine(VqaFrameResult& out, int job, int thread) {
    if (m_slots && job >= 0 && job < kAnalysisSlots) {
        AnalysisSlot& slot = m_slots->slots[job];
        m_log_switch = slot.frame_number % kLogEveryPictures == 0;
        auto runSteps = [&] {
            // A slot whose picture was refused has has_picture false and passes through without
            // running a step.
            for (CheckStep step : kCheckSteps)
                if (step && slot.has_picture) step(*this, slot, thread);
        };
        // Without a GPU object nothing is caught here, so an exception from a step goes on to the
        // caller.
        if (!m_gpu) {
            runSteps();
        } else {
            bool faulted = false;
            try {
                runSteps();
            } catch (const std::exception& x) {
                // Whatever failed on the GPU path (the device, a transfer, memory for it):
                // the picture's steps run again on the CPU and the worker goes on.
                m_gpu->ReportFault(x.what(), slot.frame_number);
                faulted = true;
            } catch (...) {
                m_gpu->ReportFault("unknown failure on the GPU path", slot.frame_number);
                faulted = true;
            }
            if (faulted) {
                // The second pass starts again at the first step, so steps that had finished
                // before the fault run twice on this picture and have to allow for that. The flag
                // keeps the pass off the GPU and is cleared for the next picture.
                m_cpu_only = true;
                runSteps();
                m_cpu_only = false;
            }
        }
    }
    // The copy is made even when the job was out of range or the slot had no picture; the caller
    // then gets the record as it stood.
    out = m_result;
}

void CpuGpuAnalyzer::TakeStillImages(const std::vector<StillImagePlanes>& images, int width,
                                     int height) {
    if (!m_slots) return;
    StillImageReferences& refs = m_slots->still_images;
    refs.count = std::min<int>(int(images.size()), kStillImageReferences);
    for (int i = 0; i < refs.count; ++i) {
        StillImageReference& r = refs.images[i];
        // Resetting the entry first means that a skipped image stays in its place as not loaded,
        // so references keep the index they have in the input.
        r = StillImageReference{};
        const StillImagePlanes& in = images[size_t(i)];
        if (!in.loaded || width < 8 || height < 8) continue;
        // One DC value per full 8x8 block: 1920x1080 gives 240x135.
        r.width = width / 8;
        r.height = height / 8;
        const std::vector<uint8_t>* planes[3] = {&in.y, &in.cb, &in.cr};
        bool complete = true;
        for (int p = 0; p < 3 && complete; ++p) {
            // Planes are taken as one byte per sample with no padding between rows. One short
            // plane leaves the whole reference marked as not loaded.
            complete = planes[p]->size() >= size_t(width) * size_t(height);
            if (!complete) break;
            r.dc[p].assign(size_t(r.width) * size_t(r.height), 0);
            PerformDcOnly(*m_dct, PlaneView{planes[p]->data(), width, width, height, 1}, 0,
                          r.dc[p].data(), r.width);
        }
        r.loaded = complete;
    }
}

void CpuGpuAnalyzer::Log(const char* format, ...) const {
    if (!m_log_switch || m_timing_log_path.empty()) return;
    // Longer messages are cut at 511 characters.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    timespec ts;
    // Lines carry the UTC time of day, while durations come from the monotonic clock.
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc;
    gmtime_r(&ts.tv_sec, &utc);
    char line[600];
    int n = snprintf(line, sizeof line, "%02d:%02d:%02d.%03d : %s\n", utc.tm_hour, utc.tm_min,
                     utc.tm_sec, int(ts.tv_nsec / 1000000), text);
    if (n <= 0) return;
    // snprintf returns the length the whole line would have had, so the count is limited to what
    // the buffer really holds before it is passed to write.
    if (n >= int(sizeof line)) n = sizeof line - 1;
    // One write per line in append mode, so that lines of several threads never interleave.
    int fd = open(m_timing_log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A log that cannot be opened costs the line only; analysis goes on.
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, size_t(n));
    (void)ignored;
    close(fd);
}
