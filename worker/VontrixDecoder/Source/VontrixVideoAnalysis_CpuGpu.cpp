#include "VontrixVideoAnalysis_CpuGpu.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "AnalysisPicture.h"
#include "AnalysisSeam.h"
#include "CieImage.h"
#include "ColorLookupOf.h"
#include "FrameCieMeasure.h"
#include "FrameImageFile.h"
#include "FrameStoreTriggers.h"
#include "ResultFiles.h"
#include "RunColorTables.h"
#include "StillImageReferences.h"
#include "VideoAnalysisThreads.h"
#include "WorkerDecoder.h"

namespace {

using vontrix::worker::ResultRunInfo;
using vontrix::worker::SegmentWindow;
using vontrix::worker::VideoResultStream;

constexpr size_t kWriteBatch = vontrix::worker::kVideoBatchThreshold + 1;
constexpr int kMinLineOffset = 4;

struct VideoAnalysisRun {
    VideoResultStream stream;
    ResultRunInfo run;
    SegmentWindow window;
    std::unique_ptr<VideoAnalysisThreads> threads;
    bool write_failed = false;  // the run was ended for it
    bool stopped = false;       // a chunk's analysis ended on the coordinator's stop request
};

std::unique_ptr<VideoAnalysisRun> g_run;

void writeResults(WorkerDecoder* d, InputState* is, VideoAnalysisRun& r) {
    // After a lost record nothing more is written: a later record would stand in its place.
    if (r.write_failed) return;
    bool passed = false;
    VideoAnalysisThreads* threads = r.threads.get();
    const int written = vontrix::worker::WriteVideoResults(
        r.stream, r.run, r.window,
        [threads](int64_t frame) { return threads ? threads->DeadPixelRecordOf(frame) : nullptr; },
        &passed);
    if (written < 0) {
        // Records that cannot be written end the run with an error instead of leaving a gap.
        r.write_failed = true;
        r.stream.abort();
        WorkerLog("WriteVideoResults: FAILED to write %s, the analysis ends",
                  r.stream.video_bin.c_str());
        Vontrix_SetError(d->key, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE, 1);
        is->abort_request = 1;
    }
    if (passed && is->segment_active) {
        is->video_segment_done = 1;
        if (is->audio_segment_done) is->abort_request = 1;
    }
}

// The entry's checked picture as the engine takes it, with the frame's first seven columns.
// codec_mark is taken once at the start: the decoder may be closed while its last pictures
// are still analysed.
bool entryPicture(const PictureQueueEntry& e, uint32_t codec_mark, EnginePicture& out) {
    const vontrix::worker::AnalysisPictureInfo* checked =
        vontrix::worker::checkedPicture(e.pictures);
    if (!checked) return false;
    const vontrix::worker::AnalysisPictureInfo& info = *checked;
    out.pixel_format = info.format;
    out.width = info.width;
    out.height = info.height;
    for (int i = 0; i < 3; ++i) out.planes[i] = info.plane[i];
    out.pitches[0] = info.luma_stride;
    out.pitches[1] = out.pitches[2] = info.chroma_stride;
    out.frame_number = int32_t(e.result[0]);
    for (int i = 0; i < 7; ++i) out.columns[i] = e.result[i];
    out.codec_mark = codec_mark;
    out.interlaced = e.interlaced;
    return true;
}

// The run's colour tables of a depth as the engine reads them (built with the first converted
// frame of that depth).
ColorLookupView lookupOfRunTables(int bit_depth) {
    return ColorLookupOf(vontrix::worker::RunColorTables(bit_depth));
}

// The stream's CIE image: its counted cells marked on the chromaticity diagram. Chunks' images
// differ only in their marks, so the coordinator can merge them pixel by pixel.
void saveCieImage(const CieLoggingResult& cie, const std::string& path) {
    if (cie.cie_buffer.empty() || cie.cols != vontrix::worker::kCieImageWidth ||
        cie.rows != vontrix::worker::kCieImageHeight)
        return;
    const std::vector<uint8_t> map = cie.cie_buffer;
    vontrix::worker::SetCieStreamMapSource([map] { return map; });
    const uint32_t mode = VONTRIX_STORE_CIE_STREAM | VONTRIX_STORE_CIE_MARKING | VONTRIX_STORE_PNG;
    if (vontrix::worker::SaveCieImage(map, mode, true, path) != 0)
        WorkerLog("Store global CIE Frame: FAILED to write %s", path.c_str());
}

// The installation's cache folder (beside the worker program), shared by every project.
std::string installationCacheFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().string() + "/cache/";
}

}  // namespace

VideoAnalysisConfig VideoAnalysisConfigOf(const WorkerDecoder& d, const InputState& is) {
    VideoAnalysisConfig c;
    const VontrixInputDetails& in = *d.vontrix_input_details;
    const auto& video = in.analysis_options.video;
    const auto& opt = in.decoding_options;
    EngineProjectSettings& s = c.settings;
    for (int id = 0; id < VONTRIX_VIDEO_CHECK_END; ++id) s.video_modes[id] = video.check_words[id];
    s.luma_headroom_level = video.luma_headroom_level;
    s.luma_footroom_level = video.luma_footroom_level;
    s.chroma_headroom_level = video.chroma_headroom_level;
    s.line_offset = std::max(kMinLineOffset, video.analysis_setting);
    s.lowpass_filter = opt.qc_paramter_settings[QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER];
    const vontrix::worker::ColourChoice colour = vontrix::worker::RunColourChoice(&d, &is);
    s.hdr_full_range = colour.full_range ? 1 : 0;
    s.blanking_black_level = opt.qc_paramter_settings[QC_SETTING_BLANKING_LEVEL];
    s.still_image_check = d.vontrix.still_images_present != 0;
    const int32_t* qc = opt.qc_paramter_settings;
    s.dead_pixel.complexity = qc[QC_SETTING_DEAD_PIXEL_1_COMPLEXITY];
    s.dead_pixel.distance = qc[QC_SETTING_DEAD_PIXEL_2_PIXEL_DISTANCE];
    s.dead_pixel.neighbour_deviation = qc[QC_SETTING_DEAD_PIXEL_3_MAX_NEIGHBOURING_DEVIATION];
    s.dead_pixel.pixel_deviation = qc[QC_SETTING_DEAD_PIXEL_4_MIN_DEVIATION_DP_vs_SURROUNDING];
    s.dead_pixel.single_frame = qc[QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK];
    s.dead_pixel.every_picture = opt.processes_per_file != 0 && opt.chunk_index >= 0;
    s.pse_method4 = qc[QC_SETTING_PSE_STANDARD] != 0;
    c.analysis_groups = d.vontrix.analysis_group_count;
    c.threads_per_group = d.vontrix.analysis_threads_per_group[0];
    // Whole frames per second, rounded (29.97 is 30); the sequence histories hold up to
    // kMaxFrameRate.
    const int rate = is.video_st ? WholeFramesPerSecond(is.video_st->r_frame_rate.num,
                                                        is.video_st->r_frame_rate.den)
                                 : WholeFramesPerSecond(0, 0);
    c.frame_rate = std::clamp(rate, 1, kMaxFrameRate);
    c.lookup_source = lookupOfRunTables;
    c.load_still_images = [&d](int width, int height, std::vector<StillImagePlanes>& out) {
        return vontrix_load_still_image_ref_picture(&d, width, height, out);
    };
    c.transfer_kind = vontrix::worker::transferFromCharacteristics(colour.transfer);
    c.primaries_kind = vontrix::worker::colorSpaceFromPrimaries(colour.primaries);
    c.timing_log_path = d.output_folder + "debug_Preprocessing.txt";
    c.project_log = [](const char* text) { WorkerLog("%s", text); };
    c.use_gpu = is.m_use_GPU_card != 0;
    const std::string cache = installationCacheFolder();
    c.opencl_cache_folder = cache.empty() ? std::string() : cache + "opencl";
    return c;
}

void start_video_analysis_threads(WorkerDecoder* d, InputState* is) {
    WorkerLog("ENTER video_analysis_input_gpu_cpu_thread ()");
    use_run_tables_for_frame_cie(d);
    g_run = std::make_unique<VideoAnalysisRun>();
    VideoAnalysisRun& r = *g_run;
    const auto& opt = d->vontrix_input_details->decoding_options;
    r.run.output_folder = d->output_folder;
    r.run.project_key = d->key;
    r.run.processes_per_file = opt.processes_per_file;
    r.run.chunk_index = opt.chunk_index;
    r.run.single_frame = d->vontrix.single_frame_run != 0;
    std::memcpy(r.run.video_check_words,
                d->vontrix_input_details->analysis_options.video.check_words,
                sizeof r.run.video_check_words);
    r.run.project_log = d->log_path16;
    // The records written are the frames the bookkeeping numbered: those inside the window,
    // which starts at the run's first frame even when the segment has no end (a chunk that
    // seeks by time decodes from the key frame before it, and those frames are not its own).
    if (is->segment_start != INT64_MIN) r.window.start_us = is->segment_start;
    if (is->segment_duration != INT64_MIN) r.window.duration_us = is->segment_duration;
    r.stream.stream_index = is->video_result_index;
    r.stream.result_name.assign(is->video_result_name, strnlen(is->video_result_name, 40));
    if (vontrix::worker::CreateVideoResultFiles(r.stream, r.run) < 0) {
        WorkerLog("CreateVideoResultFiles: FAILED to create %s", r.stream.video_bin.c_str());
        r.write_failed = true;
        Vontrix_SetError(d->key, VONTRIX_RESULT_ERROR_CANNOT_OPEN_BIN_LOGFILE, 1);
        is->abort_request = 1;
    }

    AnalysisRingAccess ring;
    ring.mutex = &is->analysis_mutex;
    ring.decoded_cond = &is->preprocessor_cond;
    ring.ready_cond = &is->traditional_cond;
    ring.ring_length = d->picture_queue_length;
    ring.state = [is](int p) { return is->pictq[size_t(p)].state.load(); };
    ring.set_state = [is](int p, int s) { is->pictq[size_t(p)].state = s; };
    ring.queued = [is] { return is->analysis_count; };
    ring.release_one = [is] { --is->analysis_count; };
    ring.decoder_running = [is] { return is->video_decoding_active.load() != 0; };
    ring.aborted = [is] { return is->abort_request.load() != 0; };
    const uint32_t codec_mark =
        is->video_avctx && is->video_avctx->codec_id == AV_CODEC_ID_H264 ? 2 : 0;
    ring.picture = [is, codec_mark](int p, EnginePicture& out) {
        return entryPicture(is->pictq[size_t(p)], codec_mark, out);
    };
    ring.columns = [is](int p) { return is->pictq[size_t(p)].result; };
    ring.picture_freed = [is] { signal_picture_queue(is); };

    AnalysisResultSink sink;
    const bool chunkWorker = r.run.chunkRun();
    sink.frame_done = [d, is, &r](const int64_t* columns, int pos) {
        PictureQueueEntry* entry = &is->pictq[size_t(pos)];
        check_for_event_frame_store(d, is, entry);
        check_for_runtime_thumb_store(d, is, entry);
        VontrixVideoFrameRecord record;
        std::memcpy(record.columns, columns, sizeof record.columns);
        r.stream.push(record);
        if (r.stream.queued() >= kWriteBatch) writeResults(d, is, r);
    };
    sink.paused = [d] {
        int32_t state = STATUS_GET_PAUSE;
        return Vontrix_ProjectPause(d->key, &state) == 0 && state == STATUS_PAUSE;
    };
    sink.stop_requested = [d, chunkWorker, &r] {
        if (!chunkWorker) return false;
        int32_t state = STATUS_GET_STOP;
        r.stopped = Vontrix_ProjectStopAnalysis(d->key, &state) == 0 && state == STATUS_STOP;
        return r.stopped;
    };
    // Colour space, transfer and depth of the run's colour tables come from the pipeline.
    sink.stream_sums = [is, &r](VontrixHdrStreamResults& hdr, const CieLoggingResult* cie) {
        std::memcpy(&hdr, is->hdr_results, 3 * sizeof(int32_t));
        if (!cie) return;
        // A chunk's picture keeps its own name; the coordinator combines them.
        const std::string chunk =
            r.run.chunkRun() ? "_sub_" + std::to_string(r.run.chunk_index) : std::string();
        saveCieImage(*cie, r.run.output_folder + r.stream.result_name + chunk + "_Cie.png");
        // A chunk worker keeps the sums; the coordinator averages the merged record.
        if (r.run.chunkRun())
            vontrix::worker::CreateHdrLogfileBin(r.run, r.stream.result_name, hdr);
    };
    sink.stream_results = [d, is](VontrixHdrStreamResults& hdr) {
        std::memcpy(is->hdr_results, &hdr, sizeof hdr);
        int rc = Vontrix_SetHdrStreamResults(d->key, &hdr);
        if (rc != 0) WorkerLog("Vontrix_SetHdrStreamResults () failed: %d", rc);
    };
    sink.finished = [d, is, &r] {
        writeResults(d, is, r);
        is->analysis_input_done = 1;
        is->video_analysis_done = 1;
        // A stopped chunk has handed over all it will: its reading and decoding end too, and
        // the worker leaves instead of waiting to be terminated.
        if (r.stopped) is->abort_request = 1;
    };
    r.threads = std::make_unique<VideoAnalysisThreads>(ring, sink, VideoAnalysisConfigOf(*d, *is));
    r.threads->Start();
}

void join_video_analysis_threads(WorkerDecoder*, InputState*) {
    if (!g_run) return;
    g_run->threads->Join();
    g_run.reset();
}
