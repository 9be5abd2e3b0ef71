// Run settings of one worker run, derived once from the project's records before any
// thread of the run starts and only read afterwards.
#pragma once

#include <cstdint>

#include "ProjectRecords.h"  // Analysis_mode bits

struct AVIOContext;

constexpr int kAnalysisThreadGroups = 8;
constexpr int kDefaultPictureQueueLength = 4;
constexpr int kCustomIoBufferSize = 10240;
constexpr int kGrowingInputBit = 1 << 30;
// Raw-frame flag of pictures a host hands over one by one through the input ring.
constexpr int kRawFramesHandedOver = 0x100000;
// Raw-input kind of a project whose input path is an SDI capture file replayed as a card port.
constexpr int kRawInputReplay = 2;

struct RunSettings {
    uint32_t analysis_mode = 0;
    int analysis_group_count = 1;  // analysis thread groups in use, 1-8
    int analysis_threads_per_group[kAnalysisThreadGroups] = {6, 6, 6, 6, 6, 6, 6, 6};
    int performance_priority = 0;
    int dektec_input = 0;
    int sdi_output = 0;
    int decoding_offset_frames = -1;
    int decoding_duration_frames = 0;
    int64_t decoding_stream_offset_bytes = 0;
    int decoding_eof_timeout_ms = 0;  // flags decoded by the reading thread
    int connection_timeout_ms = 0;
    int processes_per_file = 0;
    int chunk_index = -1;
    int player_mode = 0;
    int display_video = 0;
    int single_frame_run = 0;
    int embedded_video_output = 0;
    int still_images_present = 0;
    int analyse_video = 0;
    int analyse_audio = 0;
    int synced_audio = 0;
    int display_audio = 0;
    int status_output = 0;
    int raw_frame_flag = 0;
    int raw_input_mode = 0;
    int ring_input = 0;       // "StreamingInput": a host's stream through the input ring
    int raw_frame_bytes = 0;  // one raw picture, as the raw-video demuxer is set up
    int use_http_cache = 0;   // qc_paramter_settings word 16
    int frame_filter = 0;     // check-selection word 48

    // The worker's own input I/O (files by path).
    int input_fd = -1;       // -1 not opened yet, -2 open failed
    int64_t input_size = 0;  // cached size, 0 = not asked
    int realtime_io_buffer_size = 0;
    unsigned char* StreamingUnicodeBuffer = nullptr;
    AVIOContext* StreamingUnicodeIOCtx = nullptr;
};
