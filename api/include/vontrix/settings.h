// Records that carry a project's settings between the library and the worker: what the library
// keeps in the slot (decoding options, check parameters, still images) and what the worker reads
// back in one call (input details) or hands in after its format probe (stream information). They
// lie in shared memory and project files: sizes and offsets are fixed. The records the service
// fills (VontrixAnalysisSettings, VontrixCheckSelection, VontrixRawInputParameter) are in
// records.h.
#pragma once

#include "vontrix/export.h"

#include <stddef.h>
#include <stdint.h>

#include "vontrix/records.h"

VONTRIX_CONSTANT(int, VONTRIX_MAX_CHUNK_GUIDS, 5);
VONTRIX_CONSTANT(int32_t, VONTRIX_PRIORITY_ABOVE_NORMAL, 0x8000);

// Loudness programs at the start of VontrixAnalysisSettings::audio_block: a count, then one
// block per program. Texts fill their field and may lack a terminator.
VONTRIX_CONSTANT(int32_t, VONTRIX_MAX_LOUDNESS_PROGRAMS, 16);
typedef struct VontrixLoudnessProgram {
    char front_channels[45];
    char surround_channels[45];
    char excluded[45];
} VontrixLoudnessProgram;
typedef struct VontrixLoudnessPrograms {
    int32_t count;  // 0 to 16
    VontrixLoudnessProgram programs[VONTRIX_MAX_LOUDNESS_PROGRAMS];
} VontrixLoudnessPrograms;
VONTRIX_STATIC_ASSERT(sizeof(VontrixLoudnessProgram) == 135);
VONTRIX_STATIC_ASSERT(sizeof(VontrixLoudnessPrograms) == 2164);
VONTRIX_STATIC_ASSERT(offsetof(VontrixLoudnessPrograms, programs) == 4);
VONTRIX_STATIC_ASSERT(sizeof(VontrixLoudnessPrograms) <= VONTRIX_AUDIO_BLOCK_SIZE);

#ifdef __cplusplus
// The selection word of an audio check id (0 to 28): the audio checks lie in three fields.
inline int32_t& vontrixAudioCheckWord(VontrixCheckSelection& selection, int32_t id) {
    if (id < VONTRIX_AUDIO_CHECK_PHASE_COR_1) return selection.audio_0_8[id];
    if (id <= VONTRIX_AUDIO_CHECK_PHASE_COR_16)
        return selection.phase_correlation[id - VONTRIX_AUDIO_CHECK_PHASE_COR_1];
    return selection.audio_25_28[id - VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY];
}
#endif

// Reference still images for the still-image check.
VONTRIX_CONSTANT(int32_t, VONTRIX_MAX_STILL_IMAGES, 8);
VONTRIX_CONSTANT(int32_t, VONTRIX_STILL_IMAGE_PATH_UNITS, 262);  // terminator included
typedef struct VontrixStillImageDetails {
    char16_t file_names[VONTRIX_MAX_STILL_IMAGES][VONTRIX_STILL_IMAGE_PATH_UNITS];
    int32_t num_of_inputs;  // 0..8
} VontrixStillImageDetails;
VONTRIX_STATIC_ASSERT(sizeof(VontrixStillImageDetails) == 4196);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStillImageDetails, num_of_inputs) == 4192);

// The slot's decoding options: what the worker does in its run. Flags hold 0 or 1.
typedef struct VontrixDecodingOptions {
    char video_sub_guid[40];
    char audio_sub_guids[VONTRIX_MAX_AUDIO_SUB_STREAMS][40];
    char audio_program_guid[40];
    uint8_t audio_block[VONTRIX_AUDIO_BLOCK_SIZE];
    int32_t video_pid;  // -1 none
    int32_t audio_pid;  // -1 none
    uint32_t analysis_mode;
    int32_t decoding_eof_timeout_ms;
    int32_t connection_timeout_ms;  // -1 none
    int32_t reserved_zero;
    int32_t single_frame;
    int32_t analyse_video;
    int32_t analyse_audio;
    int32_t audio_program_guid_given;
    int32_t display_video;
    int32_t display_audio;
    int32_t flag_0x40;
    int32_t flag_0x100;
    int32_t streaming_input;  // bit 0x80
    int32_t flag_0x200;
    int32_t performance_priority;
    int32_t qc_paramter_settings[32];
    int32_t processes_per_file;  // chunk count; 0 = not chunked
    int32_t one;                 // 1 after Init
    uint8_t reserved1[4];
    int64_t decoding_stream_offset_bytes;
    int32_t decoding_offset_frames;
    int32_t decoding_duration_frames;
    int32_t chunk_index;  // -1 in a chunked main project
    char chunk_guids[VONTRIX_MAX_CHUNK_GUIDS][40];
    uint8_t reserved2[4];
    int64_t target_frame_num;  // -1 decode list, -10 first thumbnail
    int64_t target_frame_crc_copy;
    int64_t seek_start_pos;
    int64_t target_frame_crc;
    int32_t frame_counter;
    int32_t store_frame_mode;
    int32_t thumb_width;
    int32_t thumb_height;
} VontrixDecodingOptions;
VONTRIX_STATIC_ASSERT(sizeof(VontrixDecodingOptions) == 35824);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, audio_program_guid) == 680);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, audio_block) == 720);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, video_pid) == 35344);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, analysis_mode) == 35352);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, connection_timeout_ms) == 35360);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, single_frame) == 35368);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, display_video) == 35384);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, flag_0x200) == 35404);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, performance_priority) == 35408);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, qc_paramter_settings) == 35412);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, processes_per_file) == 35540);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, one) == 35544);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, decoding_stream_offset_bytes) == 35552);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, decoding_offset_frames) == 35560);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, chunk_index) == 35568);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, chunk_guids) == 35572);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, target_frame_num) == 35776);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, seek_start_pos) == 35792);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, target_frame_crc) == 35800);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, frame_counter) == 35808);
VONTRIX_STATIC_ASSERT(offsetof(VontrixDecodingOptions, thumb_height) == 35820);

// Values block and check words of the parameter block, as Init writes them.
typedef struct VontrixAnalysisOptionsHalf {
    int32_t check_words[48];
    uint8_t rule_state[27276 - 192];
    int32_t frame_filter;            // selection word 48
    int32_t analysis_setting;        // selection word 49
    int32_t audio_integration_time;  // ms, selection word 106 (audio half only)
    int32_t store_mode;              // selection word 50
    int32_t thumb_width;             // selection word 51
    int32_t thumb_height;            // selection word 52
    int32_t thumb_interval;          // selection word 53, frames
    int32_t max_event_images;        // selection word 54
    int32_t luma_footroom_level;     // selection word 56, 10-bit scale
    int32_t luma_headroom_level;     // selection word 55, 10-bit scale
    int32_t chroma_headroom_level;   // selection word 57, 10-bit scale
} VontrixAnalysisOptionsHalf;
VONTRIX_STATIC_ASSERT(sizeof(VontrixAnalysisOptionsHalf) == 27320);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisOptionsHalf, frame_filter) == 27276);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisOptionsHalf, store_mode) == 27288);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisOptionsHalf, luma_footroom_level) == 27308);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisOptionsHalf, chroma_headroom_level) == 27316);

// The parameter block of a project: a video half and an audio half of the same shape.
typedef struct VontrixAnalysisOptions {
    VontrixAnalysisOptionsHalf video;
    VontrixAnalysisOptionsHalf audio;  // audio.check_words by audio check id
} VontrixAnalysisOptions;
VONTRIX_STATIC_ASSERT(sizeof(VontrixAnalysisOptions) == VONTRIX_ANALYSIS_OPTIONS_SIZE);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisOptions, audio) == 27320);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisOptions, audio.audio_integration_time) == 54604);

// What the worker reads in one call (Vontrix_GetInputDetails). The library writes only the
// named fields; the rest belongs to the caller.
typedef struct VontrixInputDetails {
    uint8_t caller0[760];
    char16_t input[2048];
    char16_t output_folder[256];
    uint8_t caller1[512];
    uint32_t analysis_mode;
    uint8_t caller2[8];
    VontrixAnalysisOptions analysis_options;
    VontrixDecodingOptions decoding_options;
} VontrixInputDetails;
VONTRIX_STATIC_ASSERT(sizeof(VontrixInputDetails) == 96360);
VONTRIX_STATIC_ASSERT(offsetof(VontrixInputDetails, input) == 760);
VONTRIX_STATIC_ASSERT(offsetof(VontrixInputDetails, output_folder) == 4856);
VONTRIX_STATIC_ASSERT(offsetof(VontrixInputDetails, analysis_mode) == 5880);
VONTRIX_STATIC_ASSERT(offsetof(VontrixInputDetails, analysis_options) == 5892);
VONTRIX_STATIC_ASSERT(offsetof(VontrixInputDetails, decoding_options) == 60536);

// The worker's format-probe result handed to Vontrix_SetStreamInfo. The library reads only
// format_name, file_size, start_time, num_of_streams, status and streams.
typedef struct VontrixStreamInfo {
    char guid[40];
    char16_t input[2048];
    char format_name[512];
    char format_long_name[512];
    int64_t bit_rate_kbps;
    int64_t file_size;      // bytes; -1 when not known
    int32_t duration[4];    // hours, minutes, seconds, hundredths
    int32_t start_time[4];  // hours, minutes, seconds, milliseconds
    int32_t num_of_video_streams;
    int32_t num_of_audio_streams;
    int32_t num_of_streams;  // entries; more than 40 counts as 40
    int32_t num_of_programs;
    int32_t status;  // probe status code
    int32_t reserved;
    void* programs;  // the worker's own program list, or none
    const VontrixStreamEntry* streams;
} VontrixStreamInfo;
VONTRIX_STATIC_ASSERT(sizeof(VontrixStreamInfo) == 5248);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamInfo, format_name) == 4136);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamInfo, file_size) == 5168);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamInfo, start_time) == 5192);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamInfo, num_of_streams) == 5216);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamInfo, status) == 5224);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamInfo, streams) == 5240);
