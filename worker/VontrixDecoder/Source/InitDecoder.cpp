/*
 * Prepares a run before decoding starts. InitDecoder fetches the project's input details for a
 * key, answers the two device scans on the spot, and otherwise sets up paths and logging and lets
 * vontrix_is_DPX_frame_input turn the project's options into run settings. Those land in
 * d->vontrix, in the InputState and in a few fields of d. The folder and input name must be set
 * before the settings are worked out, since image sequences and live inputs are recognised by
 * name.
 */
#include "InitDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Utf.h"

#include "DecoderMessageLog.h"
#include "DekTecScan.h"
#include "DpxSequence.h"
#include "FrameImageLog.h"
#include "opencl/OpenClRuntime.h"

std::string Utf16ToUtf8(const char16_t* text, size_t max_units) {
    return vontrix::platform::utf16ToUtf8({text, vontrix::platform::u16Length(text, max_units)});
}

// The first number of each profile is the picture queue length. Without video analysis the default
// goes back unchanged, so the minimum length below applies only to runs that analyse video.
PriorityProfile priority_profile(int performance_priority, bool analyse_video) {
    PriorityProfile p{kDefaultPictureQueueLength, 1, 4};
    if (!analyse_video) return p;
    switch (performance_priority) {
        case 1:
            p = {8, 1, 1};
            break;
        case 2:
            p = {8, 1, 2};
            break;
        case 3:
            p = {8, 1, 3};
            break;
        case 4:
            p = {8, 1, 6};
            break;
        case 5:
            p = {16, 2, 2};
            break;
        case 6:
            p = {16, 2, 3};
            break;
        case 7:
            p = {16, 2, 6};
            break;
        case 8:
            p = {24, 4, 6};
            break;
        case 9:
            p = {24, 6, 6};
            break;
        case 10:
            p = {32, 8, 6};
            break;
        case 15:
            p = {32, 8, 7};
            break;
        // Values without a case, such as 0 or 12, keep the default profile but still pass through
        // the minimum below. With a four-picture window that minimum is 4 + 4 = 8.
        default:
            break;
    }
    // The decoder hands at most length - 3 pictures to the checks, and the checks give one
    // back only when a fifth follows the four-picture window: below this length the run hangs.
    p.picture_queue_length = std::max(p.picture_queue_length, kCheckWindowPictures + 4);
    return p;
}

// Moves nothing: file names keep their slots, and if at least one slot is filled the count becomes
// 8. One name in slot 5 thus gives a count of 8 and a result of 1, so the count includes empty
// slots.
int vontrix_reorder_still_images(WorkerDecoder* d, VontrixStillImageDetails* still) {
    int used = 0;
    for (int i = 0; i < 8; i++) {
        if (still->file_names[i][0]) {
            WorkerLog("vontrix_reorder_still_images: StillImage: %d, %s ", i,
                      Utf16ToUtf8(still->file_names[i], 262).c_str());
            used++;
        }
    }
    if (used > 0) {
        still->num_of_inputs = 8;
        return 1;
    }
    return 0;
}

// Despite its name this works out the settings of the whole run, not just of image sequences, and
// it returns 0 in either case. Implied mode bits are added to v.analysis_mode first and the
// separate flags are read from it afterwards, so a new implied bit belongs above the flags that
// depend on it.
int vontrix_is_DPX_frame_input(WorkerDecoder* d, InputState* is) {
    VontrixInputDetails& in = *d->vontrix_input_details;
    const VontrixDecodingOptions& opt = in.decoding_options;
    RunSettings& v = d->vontrix;

    snprintf(is->filename, sizeof is->filename, "%s", d->input_name.c_str());
    is->image_sequence_input = 0;
    is->sequence.reset();
    if (DpxSequence::KindOf(d->input_name) >= 0) {
        WorkerLog("vontrix_is_DPX_frame_input:   TRUE\n");
        is->image_sequence_input = 1;
        is->sequence = std::make_shared<DpxSequence>();
        is->sequence->GetDpxFrameDetails(d->input_name, d->output_folder, opt.processes_per_file,
                                         opt.chunk_index);
        is->image_sequence_frames = is->sequence->frames_of_run;
    }

    v.performance_priority = opt.performance_priority;
    v.analysis_mode = in.analysis_mode;
    // Tests only the first nine characters; a shorter or empty name simply does not match.
    if (d->input_name.compare(0, 9, "Streaming") == 0) v.analysis_mode |= STREAMING_INPUT;
    if (d->input_name.compare(0, 9, "DekTecInp") == 0) {
        v.analysis_mode |= ANALYSIS_MODE_DEKTEC_INPUT | STREAMING_INPUT;
        v.raw_input_mode = 1;
    }
    v.dektec_input = v.analysis_mode & ANALYSIS_MODE_DEKTEC_INPUT;
    if (v.dektec_input) {
        v.analysis_mode |= STREAMING_INPUT;
        v.raw_input_mode = 1;
    }
    v.sdi_output = v.analysis_mode & ANALYSIS_MODE_SDI_OUTPUT;
    v.display_video = v.analysis_mode & DISPLAY_VIDEO;
    v.analyse_video = v.analysis_mode & ANALYSE_VIDEO;
    v.analyse_audio = v.analysis_mode & ANALYSE_AUDIO;
    v.display_audio = v.analysis_mode & DISPLAY_AUDIO;
    v.status_output = v.analysis_mode & ANALYSIS_MODE_STATUS_OUTPUT;
    // Reduced to 1 or 0, whereas the neighbours are assigned the masked bit; test those for
    // non-zero, not for 1.
    v.single_frame_run = (v.analysis_mode & DECODE_SINGLE_FRAME) ? 1 : 0;
    v.embedded_video_output = (v.analysis_mode & ANALYSIS_MODE_EMBEDDED_VIDEO_OUTPUT) ? 1 : 0;
    v.raw_frame_flag = v.analysis_mode & ANALYSIS_MODE_RAW_FRAMES;

    VontrixStillImageDetails still{};
    int r = Vontrix_GetStillImageDetails(d->key, &still);
    WorkerLog("Vontrix_GetStillImageDetails: StillImage: num_of_inputs = %d", still.num_of_inputs);
    v.still_images_present = r == 0 ? vontrix_reorder_still_images(d, &still) : 0;

    v.player_mode = v.analysis_mode & DIRECT_DECODING;
    if (v.player_mode) {
        v.display_video = 1;
        v.status_output = 1;
    }

    v.decoding_eof_timeout_ms = opt.decoding_eof_timeout_ms;
    v.connection_timeout_ms = opt.connection_timeout_ms;
    v.decoding_offset_frames = opt.decoding_offset_frames;
    v.decoding_duration_frames = opt.decoding_duration_frames;
    v.decoding_stream_offset_bytes = opt.decoding_stream_offset_bytes;
    v.processes_per_file = opt.processes_per_file;
    v.chunk_index = opt.chunk_index;
    v.use_http_cache = opt.qc_paramter_settings[16];
    v.frame_filter = in.analysis_options.video.frame_filter;
    if (v.analyse_audio) v.synced_audio = opt.audio_program_guid_given;

    VontrixRawInputParameter& raw = d->raw_input;
    raw = VontrixRawInputParameter{};
    // When the query succeeds, its raw_input_mode replaces the 1 set above for a card, even if it
    // is 0. The replay case has to set dektec_input itself, since that flag was read from the mode
    // bits earlier.
    if (Vontrix_GetRawInputParameter(d->key, &raw) == 0) {
        v.raw_input_mode = raw.raw_input_mode;
        if (raw.raw_input_mode == kRawInputReplay) {
            // A capture file stands in for a card port.
            v.analysis_mode |= ANALYSIS_MODE_DEKTEC_INPUT | STREAMING_INPUT;
            v.dektec_input = 1;
            d->m_DektecDeviceIn.m_dtsdi_replay = 1;
        }
        v.raw_frame_flag = raw.raw_frame_flag;
        if (raw.raw_input_mode != 0 || v.dektec_input) v.status_output = 1;
    }
    // "StreamingInput": a host's transport stream through the library's input ring.
    v.ring_input = d->input_name.compare(0, 9, "Streaming") == 0 && !v.dektec_input;
    // A replay has set dektec_input by now, so it is not taken for ring input even if its name
    // starts with Streaming.
    if (v.ring_input) v.status_output = 1;
    // A host that stops handing over raw pictures ends the input after the run's end-of-input
    // time-out, not after the library's own long wait (set before the run's threads start).
    const int eof_ms = v.decoding_eof_timeout_ms & ~kGrowingInputBit;
    // eof_ms is the time-out with the growing-input flag bit masked out, so a bare flag gives 0
    // and sets nothing. A value already in the environment wins.
    if ((v.raw_frame_flag & kRawFramesHandedOver) && eof_ms > 0 &&
        !std::getenv("VONTRIX_RAW_FRAME_WAIT_MS"))
        setenv("VONTRIX_RAW_FRAME_WAIT_MS", std::to_string(eof_ms).c_str(), 1);
    // check_for_runtime_thumb_store reads this interval, and 0 turns it off.
    if (v.single_frame_run) in.analysis_options.video.thumb_interval = 0;

    PriorityProfile p = priority_profile(v.performance_priority, v.analyse_video != 0);
    d->picture_queue_length = p.picture_queue_length;
    v.analysis_group_count = p.analysis_groups;
    for (int& t : v.analysis_threads_per_group) t = p.threads_per_group;
    WorkerLog("vontrix_init_decoding_mode:   vontrix.performance_priority: %d\n",
              v.performance_priority);

    d->raw_frame_input = v.analyse_video ? 0 : (v.analysis_mode & ANALYSIS_MODE_RAW_FRAME_INPUT);
    is->display_disable = (v.analysis_mode & DISPLAY_VIDEO) ? 0 : 1;
    is->audio_disable = (v.analysis_mode & (ANALYSE_AUDIO | DISPLAY_AUDIO)) ? 0 : 1;
    bool video_wanted = (v.analysis_mode & (DECODE_SINGLE_FRAME | ANALYSE_VIDEO | DISPLAY_VIDEO |
                                            ANALYSIS_MODE_VIDEO_RUN)) ||
                        d->raw_frame_input;
    is->video_disable = video_wanted ? 0 : 1;
    if (is->display_disable) is->video_disable = 1;
    return 0;
}

// Returns the new InputState, also kept in d->m_is, or null when there is nothing to decode: the
// input details could not be fetched, or a device scan is done. In each null case the state is
// deleted and d->m_is cleared, so d keeps no dangling pointer.
InputState* InitDecoder(WorkerDecoder* d, const char* key) {
    auto* is = new InputState();
    d->m_is = is;
    d->vontrix.input_fd = -1;
    d->vontrix.StreamingUnicodeBuffer = nullptr;

    snprintf(d->key, sizeof d->key, "%s", key);
    int32_t csv = 1;
    Vontrix_GetCsvOutput(&csv);
    d->vontrix_input_details = std::make_unique<VontrixInputDetails>();
    VontrixInputDetails& in = *d->vontrix_input_details;
    if (Vontrix_GetInputDetails(d->key, &in) != 0) {
        delete is;
        d->m_is = nullptr;
        return nullptr;
    }
    d->csv_output = 1;  // the CSV result logs are always written

    uint32_t mode = in.analysis_mode;
    // Compared as a whole, not as a bit: a scan mode combined with other bits goes on as a normal
    // run. The log path is not set yet, and the scans announce themselves on standard output.
    if (mode == SCAN_GPU_DEVICES) {
        // The OpenCL platforms, for the client's device list; nothing is decoded.
        std::printf("-> ScanForGpuDevices\n");
        VontrixGpuDeviceList list;
        vontrix::opencl::ScanForGpuDevices(vontrix::opencl::OpenClRuntime::Process(),
                                           vontrix::opencl::OpenClLog{}, list);
        Vontrix_SetGpuDeviceList(d->key, &list);
        delete is;
        d->m_is = nullptr;
        return nullptr;
    }
    if (mode == SCAN_DEKTEC_DEVICES) {
        std::printf("-> ScanDekTecDevices\n");
        VontrixDekTecDeviceList list;
        ScanDekTecDevices(list);
        Vontrix_SetDekTecDevices(d->key, &list);
        delete is;
        d->m_is = nullptr;
        return nullptr;
    }

    build_yuv_to_rgb_tables(d);
    d->output_folder = Utf16ToUtf8(in.output_folder, 256);
    // Later names are appended directly, so the slash must be there. An empty folder stays empty,
    // which gives names relative to the working directory instead of the root.
    if (!d->output_folder.empty() && d->output_folder.back() != '/') d->output_folder += '/';
    d->input_name = Utf16ToUtf8(in.input, 2048);
    SetLogPath(d, d->output_folder + d->key + "_log.txt");
    vontrix::worker::SetFrameImageLog([](const char* line) { WorkerLog("%s", line); });

    WorkerLog("InitDecoder() => Analysis_mode: 0x%x", mode);
    static const struct {
        uint32_t bit;
        const char* text;
    } kModeNames[] = {
        {ANALYSE_VIDEO, " - ANALYSE_VIDEO  "},
        {ANALYSE_AUDIO, " - ANALYSE_AUDIO  "},
        {GET_STREAM_INFO, " - GET_STREAM_INFO  "},
        {DECODE_SINGLE_FRAME, " - DECODE_SINGLE_FRAME  "},
    };
    // mode is the project's value; bits that vontrix_is_DPX_frame_input adds later are not in it,
    // here or in the tests below.
    for (const auto& m : kModeNames)
        if (mode & m.bit) WorkerLog("%s", m.text);
    const VontrixDecodingOptions& opt = in.decoding_options;
    if (mode & ANALYSE_AUDIO) {
        WorkerLog("audio_integration_time: %d ms",
                  in.analysis_options.audio.audio_integration_time);
        WorkerLog("audio_loudness_analysis_start_offset_ms: %d ms", opt.qc_paramter_settings[0]);
        WorkerLog("audio_loudness_analysis_duration_ms: %d ms", opt.qc_paramter_settings[1]);
    }
    if (mode & ANALYSE_VIDEO) {
        const auto& vo = in.analysis_options.video;
        WorkerLog("Analysis settings - luma_headroom_level: %d (10B)", vo.luma_headroom_level);
        WorkerLog("Analysis settings - luma_footroom_level: %d (10B)", vo.luma_footroom_level);
        WorkerLog("Analysis settings - chroma_headroom_level: %d (10B)", vo.chroma_headroom_level);
        WorkerLog("Analysis settings - EBU r103v2 LowPass Filter: %d", opt.qc_paramter_settings[2]);
    }

    vontrix_is_DPX_frame_input(d, is);

    init_seek_frame(d);

    if (mode & ANALYSE_VIDEO) {
        char sub[41] = {};
        memcpy(sub, opt.video_sub_guid, 40);
        // The chunk number keeps the logs of a split run apart: chunk 2 gets a name ending in
        // .ERROR_sub_2.log.
        if (opt.processes_per_file >= 1 && opt.chunk_index >= 0)
            d->message_log_path =
                d->output_folder + sub + ".ERROR_sub_" + std::to_string(opt.chunk_index) + ".log";
        else
            d->message_log_path = d->output_folder + sub + ".ERROR.log";
    }
    return is;
}
