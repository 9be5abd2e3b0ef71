// Fixed-size records of the analysis API library. They lie in the process-shared project
// table, in project files and in callers' memory, so every size and offset is a file format:
// plain structs, little-endian, wide texts as char16_t (UTF-16), narrow texts zero-terminated.
// Records whose inner layout belongs to another family of functions are kept here as byte
// blocks of their exact size (the comment names the record) so that the table layout is fixed.
#pragma once

#include "vontrix/export.h"

#include <stddef.h>
#include <stdint.h>

// Table dimensions.
VONTRIX_CONSTANT(int32_t, VONTRIX_MAX_PROJECTS, 40);  // slots in the shared table
VONTRIX_CONSTANT(int32_t, VONTRIX_KEY_SIZE, 40);      // bytes of a project key field
VONTRIX_CONSTANT(int32_t, VONTRIX_MAX_STREAMS, 40);   // stream entries per project
VONTRIX_CONSTANT(int32_t, VONTRIX_MAX_AUDIO_SUB_STREAMS, 16);
VONTRIX_CONSTANT(int32_t, VONTRIX_PATH_CHARS, 2048);        // input name, wide characters
VONTRIX_CONSTANT(int32_t, VONTRIX_FOLDER_CHARS, 256);       // output folder and file names
VONTRIX_CONSTANT(int32_t, VONTRIX_INSTALL_DIR_CHARS, 512);  // installation / library folder
VONTRIX_CONSTANT(int32_t, VONTRIX_DLL_NAME_CHARS, 32);
VONTRIX_CONSTANT(int32_t, VONTRIX_PIC_QUEUE_MAX, 30);

// Sizes of records whose fields another family of functions owns.
VONTRIX_CONSTANT(size_t, VONTRIX_DECODING_OPTIONS_SIZE, 35824);    // VontrixDecodingOptions
VONTRIX_CONSTANT(size_t, VONTRIX_ANALYSIS_OPTIONS_SIZE, 54640);    // per-check parameter block
VONTRIX_CONSTANT(size_t, VONTRIX_THRESHOLDS_SIZE, 639624);         // threshold rules and state
VONTRIX_CONSTANT(size_t, VONTRIX_DEKTEC_DEVICE_LIST_SIZE, 2896);   // VontrixDekTecDeviceList
VONTRIX_CONSTANT(size_t, VONTRIX_KLV_PARAMETER_SIZE, 3168);        // VontrixKlvParameter
VONTRIX_CONSTANT(size_t, VONTRIX_STILL_IMAGE_DETAILS_SIZE, 4196);  // VontrixStillImageDetails
VONTRIX_CONSTANT(size_t, VONTRIX_SDI_MODE_TABLE_SIZE, 1068);       // VontrixSdiModeTable
VONTRIX_CONSTANT(size_t, VONTRIX_AUDIO_BLOCK_SIZE, 34624);         // audio analysis block
VONTRIX_CONSTANT(size_t, VONTRIX_RING_BINDING_SIZE, 32);           // input-ring binding of a slot

// Stream kinds of VontrixStreamEntry::kind; other media types keep their own number.
typedef enum VontrixStreamKind VONTRIX_ENUM_BASE(int32_t){
    VONTRIX_STREAM_VIDEO = 0,
    VONTRIX_STREAM_AUDIO = 1,
} VontrixStreamKind;

// Run states: the value of VontrixProjectInfo::is_running and the request word of
// Vontrix_ProjectPause / Vontrix_ProjectStopAnalysis.
typedef enum VontrixRunState VONTRIX_ENUM_BASE(int32_t){
    STATUS_NOT_RUNNING = 0,  // no worker of the project is alive
    STATUS_RUNNING = 1,      // a worker is alive; as a request: resume
    STATUS_PAUSE = 2,        // paused; as a request: pause
    STATUS_GET_PAUSE = 3,    // request: read the pause state
    STATUS_STOP = 4,         // the worker was asked to stop; as a request: stop
    STATUS_GET_STOP = 5,     // request: read the stop state
} VontrixRunState;

// Analysis_mode: the bit set that tells a worker run what to do.
typedef enum Analysis_mode VONTRIX_ENUM_BASE(uint32_t){
    GET_STREAM_INFO = 0x1,      // format probe run
    DECODE_SINGLE_FRAME = 0x2,  // frame-store run (not an analysis)
    ANALYSE_VIDEO = 0x4,
    DISPLAY_VIDEO = 0x8,
    ANALYSE_AUDIO = 0x10,
    DISPLAY_AUDIO = 0x20,
    ANALYSIS_MODE_STATUS_OUTPUT = 0x40,  // alone refused by Init
    STREAMING_INPUT = 0x80,
    ANALYSIS_MODE_RAW_FRAMES = 0x100,
    ANALYSIS_MODE_FLAG_0X200 = 0x200,                // mirrored into the decoding options
    ANALYSIS_MODE_FLAG_0X400 = 0x400,                // worker only
    STORE_FORMAT_FILES = 0x1000,                     // write "_format.bin.tmp" / "_format.log.tmp"
    ANALYSIS_MODE_VIDEO_RUN = 0x2000,                // counts as a video run
    ANALYSIS_MODE_RAW_FRAME_INPUT = 0x4000,          // worker only
    ANALYSIS_MODE_FLAG_0X10000 = 0x10000,            // worker only
    ANALYSIS_MODE_SDI_OUTPUT = 0x20000,              // worker only
    DIRECT_DECODING = 0x80000,                       // no format probe, sub-streams optional
    ANALYSIS_MODE_EMBEDDED_VIDEO_OUTPUT = 0x100000,  // worker only
    ANALYSIS_MODE_DEKTEC_INPUT = 0x1000000,          // worker only
    SCAN_DEKTEC_DEVICES = 0x2000000,                 // device-scan run (whole word)
    SCAN_GPU_DEVICES = 0x4000000,                    // GPU-scan run (whole word)
} Analysis_mode;

// Video check ids: the 48 result columns of a per-frame video record.
typedef enum VontrixVideoCheckId VONTRIX_ENUM_BASE(int32_t){
    VONTRIX_VIDEO_CHECK_FRAME_NR = 0,
    VONTRIX_VIDEO_CHECK_TIMESTAMP = 1,
    VONTRIX_VIDEO_CHECK_IS_KEY_FRAME = 2,
    VONTRIX_VIDEO_CHECK_PICTURE_CODING_TYPE = 3,
    VONTRIX_VIDEO_CHECK_BYTES_PER_FRAME = 4,
    VONTRIX_VIDEO_CHECK_SEEK_ADDRESS = 5,
    VONTRIX_VIDEO_CHECK_FRAME_ADDRESS = 6,
    VONTRIX_VIDEO_CHECK_BLACKNESS = 7,
    VONTRIX_VIDEO_CHECK_FREEZE = 8,
    VONTRIX_VIDEO_CHECK_BLOCKINESS = 9,
    VONTRIX_VIDEO_CHECK_BLURRINESS = 10,
    VONTRIX_VIDEO_CHECK_DIGIBETA_ERRORS = 11,
    VONTRIX_VIDEO_CHECK_DV_ARTIFACTS = 12,
    VONTRIX_VIDEO_CHECK_LUMA_LINE_ERROR = 13,
    VONTRIX_VIDEO_CHECK_CHROMA_LINE_ERROR = 14,
    VONTRIX_VIDEO_CHECK_INTERLACING = 15,
    VONTRIX_VIDEO_CHECK_FIELD_ORDER = 16,
    VONTRIX_VIDEO_CHECK_FLASH = 17,
    VONTRIX_VIDEO_CHECK_SCENE_CUT_ERROR = 18,
    VONTRIX_VIDEO_CHECK_LOWEST_LUMA = 19,
    VONTRIX_VIDEO_CHECK_HIGHEST_LUMA = 20,
    VONTRIX_VIDEO_CHECK_HIGHEST_CHROMA = 21,
    VONTRIX_VIDEO_CHECK_CHROMA_HEADROOM = 22,
    VONTRIX_VIDEO_CHECK_SUPER_BLACK = 23,
    VONTRIX_VIDEO_CHECK_LUMA_HEADROOM = 24,
    VONTRIX_VIDEO_CHECK_BRIGHTNESS = 25,
    VONTRIX_VIDEO_CHECK_CONTRAST = 26,
    VONTRIX_VIDEO_CHECK_SYNTAX_ERR = 27,
    VONTRIX_VIDEO_CHECK_NOISE = 28,
    VONTRIX_VIDEO_CHECK_TEMPORAL_COMPLEXITY = 29,
    VONTRIX_VIDEO_CHECK_PICTURE_QUALITY = 30,
    VONTRIX_VIDEO_CHECK_MOS_SEQ = 31,
    VONTRIX_VIDEO_CHECK_DEAD_PIXEL = 32,
    VONTRIX_VIDEO_CHECK_GAMUT_ERROR = 33,
    VONTRIX_VIDEO_CHECK_TEST_PATTERN = 34,
    VONTRIX_VIDEO_CHECK_COLOR_FRAMES = 35,
    VONTRIX_VIDEO_CHECK_PSE = 36,
    VONTRIX_VIDEO_CHECK_RESERVED_6 = 37,
    VONTRIX_VIDEO_CHECK_PILLAR_BOX = 38,
    VONTRIX_VIDEO_CHECK_LETTER_BOX = 39,
    VONTRIX_VIDEO_CHECK_BLANKING_TOP = 40,
    VONTRIX_VIDEO_CHECK_BLANKING_BOT = 41,
    VONTRIX_VIDEO_CHECK_BLANKING_LEFT = 42,
    VONTRIX_VIDEO_CHECK_BLANKING_RIGHT = 43,
    VONTRIX_VIDEO_CHECK_STILL_IMAGES = 44,
    VONTRIX_VIDEO_CHECK_HDR_MAXFALL = 45,
    VONTRIX_VIDEO_CHECK_HDR_MAXCLL = 46,
    VONTRIX_VIDEO_CHECK_DIFF_FRAMES = 47,
    VONTRIX_VIDEO_CHECK_END = 48,
} VontrixVideoCheckId;

// Audio check ids: the 29 per-channel values of an audio analysis frame.
typedef enum VontrixAudioCheckId VONTRIX_ENUM_BASE(int32_t){
    VONTRIX_AUDIO_CHECK_DBFS = 0,
    VONTRIX_AUDIO_CHECK_MUTE = 1,
    VONTRIX_AUDIO_CHECK_NO_AUDIO = 2,
    VONTRIX_AUDIO_CHECK_CLIPPING = 3,
    VONTRIX_AUDIO_CHECK_SAMPLE_CLIPPING = 4,
    VONTRIX_AUDIO_CHECK_LOUDNESS_M = 5,
    VONTRIX_AUDIO_CHECK_LOUDNESS_S = 6,
    VONTRIX_AUDIO_CHECK_LOUDNESS_I = 7,
    VONTRIX_AUDIO_CHECK_LOUDNESS_LRA = 8,
    VONTRIX_AUDIO_CHECK_PHASE_COR_1 = 9,  // PhaseCor1 .. PhaseCor16 are ids 9 .. 24
    VONTRIX_AUDIO_CHECK_PHASE_COR_16 = 24,
    VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY = 25,
    VONTRIX_AUDIO_CHECK_TRUE_PEAK = 26,
    VONTRIX_AUDIO_CHECK_LOUDNESS_TP_MAX = 27,
    VONTRIX_AUDIO_CHECK_AUDIO_NOISE = 28,
    VONTRIX_AUDIO_CHECK_END = 29,
} VontrixAudioCheckId;

// ---------------------------------------------------------------------------------------
// Small records

// Place of a host's video window (28 bytes).
typedef struct VontrixVideoOutput {
    int32_t value;  // never negative (the setter refuses a negative one)
    int32_t top;    // pixels
    int32_t left;
    int32_t width;
    int32_t height;
    uint8_t opaque[8];  // stored and returned, never read
} VontrixVideoOutput;
VONTRIX_STATIC_ASSERT(sizeof(VontrixVideoOutput) == 28);

// Input of a live or raw-frame project (96 bytes).
typedef struct VontrixRawInputParameter {
    int32_t raw_input_mode;  // input kind; 2 = replay of a DekTec SDI capture file
    int32_t raw_frame_flag;  // 0x100000: raw frames through the input ring
    uint8_t reserved_8[4];
    int32_t raw_width;  // pixels
    int32_t raw_height;
    int32_t raw_pixel_format;  // 0 yuv420p, 4 yuv422p, 17 uyvy422
    int32_t capture_flag;      // 1 in SDI capture's own copy
    int32_t raw_frame_rate;
    uint64_t input_serial;  // DekTec card serial number of the input
    int32_t input_card_type;
    uint8_t reserved_44[4];
    int32_t input_port;
    uint8_t reserved_52[4];
    uint8_t opaque_56[8];    // copied with the record, read by nobody
    uint64_t output_serial;  // DekTec card serial number of the SDI output
    int32_t output_card_type;
    uint8_t reserved_76[4];
    int32_t output_port;
    int32_t output_format_index;  // 0 to 21
    uint8_t reserved_88[8];
} VontrixRawInputParameter;
VONTRIX_STATIC_ASSERT(sizeof(VontrixRawInputParameter) == 96);
VONTRIX_STATIC_ASSERT(offsetof(VontrixRawInputParameter, input_serial) == 32);
VONTRIX_STATIC_ASSERT(offsetof(VontrixRawInputParameter, input_port) == 48);
VONTRIX_STATIC_ASSERT(offsetof(VontrixRawInputParameter, output_serial) == 64);
VONTRIX_STATIC_ASSERT(offsetof(VontrixRawInputParameter, output_format_index) == 84);

// Key measurement ranges of SDI input (40 bytes, ten signed 32-bit values, 10-bit samples).
typedef struct VontrixSdiKeyThresholds {
    int32_t reserved;
    int32_t luma_test_on;
    int32_t cb_test_on;
    int32_t cr_test_on;
    int32_t luma_low;  // inclusive bounds
    int32_t luma_high;
    int32_t cb_low;
    int32_t cb_high;
    int32_t cr_low;
    int32_t cr_high;
} VontrixSdiKeyThresholds;
VONTRIX_STATIC_ASSERT(sizeof(VontrixSdiKeyThresholds) == 40);

// OpenCL platforms found by a GPU scan (516 bytes).
typedef struct VontrixGpuDeviceList {
    uint32_t count;     // platforms found
    char names[8][64];  // each cut to 63 characters, zero-terminated
} VontrixGpuDeviceList;
VONTRIX_STATIC_ASSERT(sizeof(VontrixGpuDeviceList) == 516);

// Host feed state (32 bytes): the shared copy in the header and each reader's own copy.
typedef struct VontrixFeedState {
    uint64_t host_value;    // left by the host with its data, not interpreted
    uint32_t end_of_input;  // 1 = no more data will come
    uint8_t reserved_12[4];
    int64_t total_bytes;       // shared: bytes written into the ring; reader: bytes taken
    int32_t bytes_since_wrap;  // bytes written since the write position last wrapped
    uint8_t reserved_28[4];
} VontrixFeedState;
VONTRIX_STATIC_ASSERT(sizeof(VontrixFeedState) == 32);
VONTRIX_STATIC_ASSERT(offsetof(VontrixFeedState, total_bytes) == 16);

// One entry of the shared picture queue (128 bytes).
typedef struct VontrixPictureDetails {
    uint64_t planes[3];        // plane addresses Y, first chroma, second chroma
    int32_t picture_size;      // bytes
    int32_t luma_line_size;    // bytes
    int32_t chroma_line_size;  // bytes
    int32_t luma_rows;
    int32_t chroma_rows;
    uint32_t producer_size_value;
    uint8_t reserved_48[4];
    uint32_t producer_value_52;
    uint32_t producer_value_56;
    uint8_t reserved_60[4];
    uint64_t producer_value_64;
    uint64_t producer_value_72;
    uint64_t producer_value_80;
    char text[40];
} VontrixPictureDetails;
VONTRIX_STATIC_ASSERT(sizeof(VontrixPictureDetails) == 128);
VONTRIX_STATIC_ASSERT(offsetof(VontrixPictureDetails, producer_value_64) == 64);
VONTRIX_STATIC_ASSERT(offsetof(VontrixPictureDetails, text) == 88);

// One dead-pixel position of a picture.
typedef struct DeadPixelPosition {
    int16_t x;        // column
    int16_t y;        // row
    int16_t repeats;  // history frames in which the same position occurs
} DeadPixelPosition;

// Dead-pixel positions of one picture (912 bytes).
typedef struct DeadPixelRecord {
    int32_t examined;  // 1 data, 0 no data
    int32_t count;     // positions, 0 to 150
    int32_t frame_number;
    DeadPixelPosition positions[150];
} DeadPixelRecord;
VONTRIX_STATIC_ASSERT(sizeof(DeadPixelRecord) == 912);
VONTRIX_STATIC_ASSERT(offsetof(DeadPixelRecord, positions) == 12);

// Per-frame record of "_video.bin" (384 bytes): value i is video check id i.
typedef struct VontrixVideoFrameRecord {
    int64_t columns[48];
} VontrixVideoFrameRecord;
VONTRIX_STATIC_ASSERT(sizeof(VontrixVideoFrameRecord) == 384);

// Per-frame result of the video checks (247 signed 64-bit values, 1,976 bytes).
typedef struct VqaFrameResult {
    int64_t columns[48];          // by video check id
    DeadPixelRecord dead_pixels;  // values 48 to 161
    int64_t measures[85];         // values 162 to 246: HDR light levels and further measures
} VqaFrameResult;
VONTRIX_STATIC_ASSERT(sizeof(VqaFrameResult) == 1976);
VONTRIX_STATIC_ASSERT(offsetof(VqaFrameResult, dead_pixels) == 384);
VONTRIX_STATIC_ASSERT(offsetof(VqaFrameResult, measures) == 162 * 8);

// Result of one audio analysis frame (960 bytes).
typedef struct AudioFrameResult {
    int64_t frame_number;    // analysis frames of the stream, from 0
    int64_t timestamp_ms;    // frame number x analysis frame duration
    int64_t input_position;  // taken from the input state
    int32_t channels;        // at most 16
    int16_t values[16][29];  // per channel, by audio check id (levels in tenths of dB)
    uint8_t reserved_956[4];
} AudioFrameResult;
VONTRIX_STATIC_ASSERT(sizeof(AudioFrameResult) == 960);
VONTRIX_STATIC_ASSERT(offsetof(AudioFrameResult, channels) == 24);
VONTRIX_STATIC_ASSERT(offsetof(AudioFrameResult, values) == 28);

// HDR light levels of one record (24 bytes).
typedef struct VontrixHdrLightGroup {
    int32_t code_value;  // key of the comparison
    float nits;          // light level in cd/m2
    float pq;            // normalized signal
    int32_t frame;       // frame number
    int32_t x;           // pixel position (pixel-level groups)
    int32_t y;
} VontrixHdrLightGroup;
VONTRIX_STATIC_ASSERT(sizeof(VontrixHdrLightGroup) == 24);

// Average of the frames' highest pixel light level (16 bytes); sums while the stream runs.
typedef struct VontrixHdrAverageGroup {
    int32_t code_value;
    float nits;
    float pq;
    int32_t frame_count;
} VontrixHdrAverageGroup;
VONTRIX_STATIC_ASSERT(sizeof(VontrixHdrAverageGroup) == 16);

// HDR and CIE results of one stream (240 bytes).
typedef struct VontrixHdrStreamResults {
    int32_t colourspace;     // 0 other, 1 BT.709, 2 BT.2020, 3 DCI-P3
    int32_t colourtransfer;  // 0 SDR, 1 HLG, 2 PQ
    int32_t bit_depth;
    int32_t cie_percent_709;
    int32_t cie_percent_p3;
    int32_t cie_percent_2020;   // share outside the P3 triangle
    int64_t cie_cells_709;      // CIE cells inside the BT.709 triangle
    int64_t cie_cells_p3;       // inside the P3 triangle only
    int64_t cie_cells_outside;  // outside the P3 triangle
    VontrixHdrLightGroup max_fall_rgb;
    VontrixHdrLightGroup max_fall_y;
    VontrixHdrLightGroup max_cll_rgb;
    VontrixHdrLightGroup max_cll_y;
    VontrixHdrLightGroup min_cll_rgb;
    VontrixHdrLightGroup min_cll_y;
    VontrixHdrAverageGroup avg_cll_rgb;
    uint8_t reserved_208[8];
    VontrixHdrAverageGroup avg_cll_y;
    uint8_t reserved_232[8];
} VontrixHdrStreamResults;
VONTRIX_STATIC_ASSERT(sizeof(VontrixHdrStreamResults) == 240);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, cie_cells_709) == 24);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, max_fall_rgb) == 48);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, max_fall_y) == 72);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, max_cll_rgb) == 96);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, max_cll_y) == 120);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, avg_cll_rgb) == 192);
VONTRIX_STATIC_ASSERT(offsetof(VontrixHdrStreamResults, avg_cll_y) == 216);

// ---------------------------------------------------------------------------------------
// Records the service fills

// What the service asks of an analysis run (35,524 bytes).
typedef struct VontrixAnalysisSettings {
    char video_sub_guid[40];       // narrow; names the message and dead-pixel logs
    char audio_sub_guids[16][40];  // the first selects the audio stream for time codes
    char audio_program_guid[40];   // not empty: audio result files are named after it
    uint8_t audio_block[VONTRIX_AUDIO_BLOCK_SIZE];  // audio analysis block, copied whole
    uint32_t analysis_mode;                         // Analysis_mode bits
    int32_t decoding_eof_timeout_ms;                // below -2 is replaced by 0
    int32_t connection_timeout_ms;
    int32_t performance_priority;
    VontrixVideoOutput video_output;  // output 0, used when video is displayed
    int32_t decoding_offset_frames;
    int32_t decoding_duration_frames;
    int32_t qc_paramter_settings[32];  // setting words, see QC_SETTING_*
} VontrixAnalysisSettings;
VONTRIX_STATIC_ASSERT(sizeof(VontrixAnalysisSettings) == 35524);
VONTRIX_STATIC_ASSERT(VONTRIX_ALIGNOF(VontrixAnalysisSettings) == 4);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, audio_sub_guids) == 40);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, audio_program_guid) == 680);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, audio_block) == 720);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, analysis_mode) == 35344);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, decoding_eof_timeout_ms) == 35348);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, connection_timeout_ms) == 35352);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, performance_priority) == 35356);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, video_output) == 35360);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, decoding_offset_frames) == 35388);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, decoding_duration_frames) == 35392);
VONTRIX_STATIC_ASSERT(offsetof(VontrixAnalysisSettings, qc_paramter_settings) == 35396);

// Indices into qc_paramter_settings.
typedef enum VontrixQcSetting VONTRIX_ENUM_BASE(int32_t){
    QC_SETTING_AUDIO_LOUDNESS_START_OFFSET_MS = 0,
    QC_SETTING_AUDIO_LOUDNESS_DURATION_MS = 1,
    QC_SETTING_VIDEO_ACTIVATE_EBU103V2_LOWPASS_FILTER = 2,
    QC_SETTING_VIDEO_USE_HDR_FULL_RANGE = 3,
    QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXFALL = 4,
    QC_SETTING_VIDEO_USE_HDR_Y_CHANNEL_MAXCLL = 5,
    QC_SETTING_CHUNKS_PER_FILE = 6,
    QC_SETTING_USE_GPU_PREPROCESSING = 8,
    QC_SETTING_BLANKING_LEVEL = 9,  // 10-bit code value below which luma counts as blanking
    QC_SETTING_PROCESS_PRIORITY_CLASS = 10,                        // 0x8000 = above normal
    QC_SETTING_DEAD_PIXEL_1_COMPLEXITY = 11,                       // neighbourhood tests, 1..6
    QC_SETTING_DEAD_PIXEL_2_PIXEL_DISTANCE = 12,                   // 1..4 pixels
    QC_SETTING_DEAD_PIXEL_3_MAX_NEIGHBOURING_DEVIATION = 13,       // 1..100
    QC_SETTING_DEAD_PIXEL_4_MIN_DEVIATION_DP_vs_SURROUNDING = 14,  // 1..100
    QC_SETTING_DEAD_PIXEL_5_SINGLE_FRAME_CHECK = 15,               // 1: examine every picture
    QC_SETTING_USE_CACHE = 16,     // 1: the worker may cache network input
    QC_SETTING_PSE_STANDARD = 17,  // PSE method: 0 picture method, else history method
    QC_SETTING_COLOR_PRIMARIES = 30,
    QC_SETTING_TRANSFER_CHARACTERISTICS = 31,
} VontrixQcSetting;

// Which images a frame store writes (bits), and in which format.
typedef enum VontrixFrameStoreMode VONTRIX_ENUM_BASE(uint32_t){
    VONTRIX_STORE_FRAME = 0x01,               // frame image at full size
    VONTRIX_STORE_THUMB = 0x02,               // thumbnail
    VONTRIX_STORE_JPEG = 0x04,                // ".jpg"
    VONTRIX_STORE_WAVE = 0x08,                // waveform and vectorscope image
    VONTRIX_STORE_PNG = 0x10,                 // ".png"; neither JPEG nor PNG: ".bmp"
    VONTRIX_STORE_CIE_FRAME = 0x20,           // CIE image of the frame
    VONTRIX_STORE_CIE_STREAM = 0x40,          // CIE image of the whole stream
    VONTRIX_STORE_CIE_MARKING = 0x80,         // CIE image in the marking style
    VONTRIX_STORE_CIE_MARKING_BLACK = 0x100,  // marking style on a black background
} VontrixFrameStoreMode;

// Which checks a run performs (428 bytes, 107 signed 32-bit words).
typedef struct VontrixCheckSelection {
    int32_t video[48];               // words 0-47 by video check id: 0 off, 1 CPU, 2 GPU
    int32_t analysis_frame_filter;   // word 48
    int32_t analysis_setting_49;     // word 49
    int32_t frame_store_mode;        // word 50: VontrixFrameStoreMode of thumbnails/event images
    int32_t thumb_width;             // word 51
    int32_t thumb_height;            // word 52
    int32_t runtime_thumb_interval;  // word 53, frames
    int32_t max_event_frames;        // word 54
    int32_t luma_headroom_level;     // word 55, 10-bit scale, 0 to 1024 (else 966)
    int32_t luma_footroom_level;     // word 56, 10-bit scale, 0 to 1024 (else 55)
    int32_t chroma_headroom_level;   // word 57, 10-bit scale, 0 to 1024 (else 474)
    int32_t audio_0_8[9];            // words 58-66: audio check ids 0 to 8
    int32_t phase_correlation[16];   // words 67-82: a nonzero sum switches on all 16
    int32_t audio_25_28[4];          // words 83-86: audio check ids 25 to 28
    int32_t unused_87[19];           // words 87-105, not read by the library
    int32_t audio_integration_time;  // word 106, ms (below 1 reads as 10)
} VontrixCheckSelection;
VONTRIX_STATIC_ASSERT(sizeof(VontrixCheckSelection) == 428);
VONTRIX_STATIC_ASSERT(offsetof(VontrixCheckSelection, analysis_frame_filter) == 48 * 4);
VONTRIX_STATIC_ASSERT(offsetof(VontrixCheckSelection, luma_headroom_level) == 55 * 4);
VONTRIX_STATIC_ASSERT(offsetof(VontrixCheckSelection, audio_0_8) == 58 * 4);
VONTRIX_STATIC_ASSERT(offsetof(VontrixCheckSelection, phase_correlation) == 67 * 4);
VONTRIX_STATIC_ASSERT(offsetof(VontrixCheckSelection, audio_25_28) == 83 * 4);
VONTRIX_STATIC_ASSERT(offsetof(VontrixCheckSelection, audio_integration_time) == 106 * 4);

// One threshold rule as the service passes it (1,556 bytes).
typedef struct VontrixThresholdSetting {
    int32_t entry_number;  // written back: the rule's 1-based number
    int32_t caller_value;  // the service's threshold id
    int32_t store_mode;    // VontrixFrameStoreMode bits
    int32_t thumb_width;
    int32_t thumb_height;
    char rule[1024];             // "<severity>:<parameter>;<setting>", zero-terminated
    char16_t display_text[256];  // empty lets the library build the text
} VontrixThresholdSetting;
VONTRIX_STATIC_ASSERT(sizeof(VontrixThresholdSetting) == 1556);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdSetting, rule) == 20);
VONTRIX_STATIC_ASSERT(offsetof(VontrixThresholdSetting, display_text) == 1044);

// ---------------------------------------------------------------------------------------
// Project status and format

// One stream of the input as the format probe describes it (240 bytes).
typedef struct VontrixStreamEntry {
    char sub_guid[40];  // sub-stream GUID; the stream's result files are named after it
    char codec_name[32];
    int32_t codec_id;
    int32_t kind;  // VontrixStreamKind; other media types keep their number
    int32_t pid;   // stream identifier in the container
    int32_t program;
    int32_t stream_index;
    int32_t duration_s;  // whole seconds
    char sample_or_pixel_format[16];
    int32_t format_id;
    int32_t width;
    int32_t height;
    int32_t sample_aspect[2];  // numerator, denominator
    int32_t display_aspect[2];
    int32_t frame_rate[2];
    int32_t bit_rate;  // bits per second
    int32_t channels;
    int32_t bits_per_sample;
    int32_t channel_layout;  // low 32 bits
    int32_t sample_rate;
    char service_name[32];
    char provider_name[32];
    int64_t start_time_ms;
} VontrixStreamEntry;
VONTRIX_STATIC_ASSERT(sizeof(VontrixStreamEntry) == 240);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, codec_id) == 72);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, sample_or_pixel_format) == 96);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, format_id) == 112);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, frame_rate) == 140);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, sample_rate) == 164);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, service_name) == 168);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, provider_name) == 200);
VONTRIX_STATIC_ASSERT(offsetof(VontrixStreamEntry, start_time_ms) == 232);

// Project status and input format (13,968 bytes).
typedef struct VontrixProjectInfo {
    char guid[40];       // project key, zero-padded
    int32_t progress;    // percent, 0 to 100
    int32_t is_running;  // VontrixRunState
    int32_t is_finished;
    int32_t error;  // last VONTRIX_RESULT stored by the worker
    int32_t event_total;
    uint32_t analysis_fps;  // frames per second
    int32_t current_frame;
    int32_t video_events[3];  // LOGGING, WARNING, ALARM
    int32_t mos_summary[2];
    uint8_t mos_status[56];
    int32_t audio_events[3];  // LOGGING, WARNING, ALARM
    uint8_t reserved_156[4];
    int64_t file_size;  // bytes; -1 unknown
    char format_guid[40];
    int32_t probe_status;
    char16_t input[VONTRIX_PATH_CHARS];
    char format_name[32];
    int32_t reserved_4340;         // -1, read by nobody
    int32_t num_of_audio_streams;  // entries of kind 1
    int32_t num_of_video_streams;  // entries of kind 0
    int32_t decoded_video_stream;  // index in streams; -1 none
    int32_t decoded_audio_stream;
    int64_t start_time_ms;
    VontrixStreamEntry streams[VONTRIX_MAX_STREAMS];
} VontrixProjectInfo;
VONTRIX_STATIC_ASSERT(sizeof(VontrixProjectInfo) == 13968);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, progress) == 40);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, event_total) == 56);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, video_events) == 68);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, mos_summary) == 80);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, mos_status) == 88);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, audio_events) == 144);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, file_size) == 160);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, format_guid) == 168);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, probe_status) == 208);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, input) == 212);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, format_name) == 4308);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, num_of_audio_streams) == 4344);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, num_of_video_streams) == 4348);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, decoded_video_stream) == 4352);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, start_time_ms) == 4360);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectInfo, streams) == 4368);

// ---------------------------------------------------------------------------------------
// The shared table

// Offsets of the sub-stream GUIDs inside VontrixDecodingOptions.
VONTRIX_CONSTANT(size_t, VONTRIX_DECODING_OPTIONS_VIDEO_SUB_GUID, 0);
VONTRIX_CONSTANT(size_t, VONTRIX_DECODING_OPTIONS_AUDIO_SUB_GUIDS, 40);
VONTRIX_CONSTANT(size_t, VONTRIX_DECODING_OPTIONS_AUDIO_PROGRAM_GUID, 680);

// One project slot (798,016 bytes); a slot image is also the body of a project file.
typedef struct VontrixProjectSlot {
    char guid[40];  // project key, compared over 40 characters
    VontrixProjectInfo info;
    uint8_t decoding_options[VONTRIX_DECODING_OPTIONS_SIZE];  // VontrixDecodingOptions
    char16_t input[VONTRIX_PATH_CHARS];                       // input file name or stream address
    char16_t output_folder[VONTRIX_FOLDER_CHARS];             // ends with a separator
    char16_t video_file[VONTRIX_FOLDER_CHARS];  // result file names, relative to output_folder
    char16_t audio_file[VONTRIX_FOLDER_CHARS];
    char16_t header_file[VONTRIX_FOLDER_CHARS];
    uint8_t reserved_55976[16];
    uint64_t stderr_handle;  // 0 = none
    uint32_t analysis_mode;  // Analysis_mode in force
    uint8_t reserved_56004[4];
    uint64_t process_handle;  // worker identity; all ones or 0 = none
    uint32_t process_id;      // all ones or 0 = none
    uint8_t reserved_56020[4];
    uint64_t parent_handle;
    uint32_t use_count;  // openers; 0 = free
    uint8_t reserved_56036[4];
    uint32_t is_analysis_project;
    uint32_t is_frame_store;
    uint32_t ring_owner;
    uint32_t ring_user;
    uint32_t format_reused;
    VontrixAnalysisSettings analysis_settings;
    uint8_t analysis_options[VONTRIX_ANALYSIS_OPTIONS_SIZE];  // per-check parameter block
    int64_t last_event_frame;                                 // -1 after creation
    VontrixVideoOutput video_output[20];
    uint8_t reserved_146792[56];
    uint32_t video_output_changed[20];
    VontrixRawInputParameter raw_input_parameter;
    uint64_t raw_frame_address;
    uint8_t reserved_147032[16];
    int32_t raw_frame_size;  // 0 = no frame waiting
    uint8_t reserved_147052[28];
    uint64_t raw_frame_result;
    uint8_t thresholds[VONTRIX_THRESHOLDS_SIZE];  // threshold rules and their event state
    uint8_t dektec_devices[VONTRIX_DEKTEC_DEVICE_LIST_SIZE];  // VontrixDekTecDeviceList
    uint8_t klv_parameter[VONTRIX_KLV_PARAMETER_SIZE];        // VontrixKlvParameter
    int32_t max_rt_delay;
    int32_t fullscreen_mode;
    int32_t sync_mode;
    int32_t renderer_mode[3];
    uint8_t reserved_792800[8];
    uint8_t ring_binding[VONTRIX_RING_BINDING_SIZE];  // input ring fed or read, with use count
    uint64_t asi_format_found;                        // non-zero once the ASI format is known
    char status_text[208];                            // worker's realtime status line
    uint8_t still_images[VONTRIX_STILL_IMAGE_DETAILS_SIZE];  // VontrixStillImageDetails
    uint8_t reserved_797252[4];
    VontrixHdrStreamResults hdr_results;
    VontrixGpuDeviceList gpu_devices;
    uint8_t reserved_798012[4];
} VontrixProjectSlot;
VONTRIX_STATIC_ASSERT(sizeof(VontrixProjectSlot) == 798016);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, info) == 40);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, decoding_options) == 14008);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, input) == 49832);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, output_folder) == 53928);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, video_file) == 54440);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, audio_file) == 54952);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, header_file) == 55464);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, stderr_handle) == 55992);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, analysis_mode) == 56000);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, process_handle) == 56008);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, process_id) == 56016);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, parent_handle) == 56024);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, use_count) == 56032);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, is_analysis_project) == 56040);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, format_reused) == 56056);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, analysis_settings) == 56060);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, analysis_settings) +
                          offsetof(VontrixAnalysisSettings, analysis_mode) ==
                      91404);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, analysis_options) == 91584);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, last_event_frame) == 146224);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, video_output) == 146232);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, video_output_changed) == 146848);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, raw_input_parameter) == 146928);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, raw_frame_address) == 147024);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, raw_frame_size) == 147048);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, raw_frame_result) == 147080);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, thresholds) == 147088);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, dektec_devices) == 786712);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, klv_parameter) == 789608);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, max_rt_delay) == 792776);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, renderer_mode) == 792788);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, ring_binding) == 792808);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, asi_format_found) == 792840);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, status_text) == 792848);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, still_images) == 793056);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, hdr_results) == 797256);
VONTRIX_STATIC_ASSERT(offsetof(VontrixProjectSlot, gpu_devices) == 797496);

// Header of the shared table (9,408 bytes). Initial values are those of a new table.
typedef struct VontrixSharedHeader {
    int32_t num_of_slots;  // 40; 0 when the worker test start failed
    int32_t pic_queue_read_index;
    int32_t m_UsedPicQSize;  // pictures waiting in the shared picture queue
    int32_t pic_queue_size;  // 4; 1 to 30
    int32_t pic_queue_get_index;
    uint32_t realtime_buffer_mode;
    uint32_t lock_wait_ms;  // 150; longest wait for the global lock, 0 = no wait
    int32_t read_request_size;
    uint64_t read_event;
    int64_t write_reserve;  // input ring: stream bytes up to here may be being written
    uint64_t global_lock;   // stays 0: each process keeps its own handle
    uint64_t shared_read_mutex;
    uint32_t hide_console;  // 1
    uint32_t sdi_mode;      // 8
    uint32_t continue_flag;
    uint32_t csv_output;
    uint64_t write_event;
    VontrixFeedState feed;         // shared copy of the host feed state
    int32_t max_running_projects;  // 40
    uint8_t reserved_0x7c[4];
    uint64_t write_raw_frame_event_name;  // unused: the names are constants of the library
    uint64_t read_raw_frame_event_name;
    uint64_t read_reply_flag;
    VontrixSdiKeyThresholds sdi_key_thresholds;
    char last_started_guid[40];
    uint8_t reserved_0xe8[8];
    char16_t dll_name[VONTRIX_DLL_NAME_CHARS];
    char16_t install_dir[VONTRIX_INSTALL_DIR_CHARS];  // ends with a separator
    VontrixPictureDetails decoded_pictures[VONTRIX_PIC_QUEUE_MAX];
    char16_t install_dir_copy[VONTRIX_INSTALL_DIR_CHARS];
    uint8_t reserved_0x1830[32];
    char16_t dll_dir[VONTRIX_INSTALL_DIR_CHARS];          // ends with a separator
    uint8_t sdi_input_mode[VONTRIX_SDI_MODE_TABLE_SIZE];  // VontrixSdiModeTable, table 0
    uint8_t reserved_0x207c[4];
    uint8_t sdi_output_mode[VONTRIX_SDI_MODE_TABLE_SIZE];  // VontrixSdiModeTable, table 1
    uint8_t reserved_0x24ac[20];
} VontrixSharedHeader;
VONTRIX_STATIC_ASSERT(sizeof(VontrixSharedHeader) == 9408);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, pic_queue_size) == 0x0C);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, realtime_buffer_mode) == 0x14);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, lock_wait_ms) == 0x18);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, read_request_size) == 0x1C);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, read_event) == 0x20);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, global_lock) == 0x30);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, shared_read_mutex) == 0x38);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, hide_console) == 0x40);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, sdi_mode) == 0x44);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, continue_flag) == 0x48);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, csv_output) == 0x4C);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, write_event) == 0x50);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, feed) == 0x58);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, feed) +
                          offsetof(VontrixFeedState, end_of_input) ==
                      0x60);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, feed) +
                          offsetof(VontrixFeedState, total_bytes) ==
                      0x68);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, feed) +
                          offsetof(VontrixFeedState, bytes_since_wrap) ==
                      0x70);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, max_running_projects) == 0x78);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, write_raw_frame_event_name) == 0x80);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, read_raw_frame_event_name) == 0x88);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, read_reply_flag) == 0x90);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, sdi_key_thresholds) == 0x98);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, last_started_guid) == 0xC0);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, dll_name) == 0xF0);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, install_dir) == 0x130);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, decoded_pictures) == 0x530);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, install_dir_copy) == 0x1430);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, dll_dir) == 0x1850);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, sdi_input_mode) == 0x1C50);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedHeader, sdi_output_mode) == 0x2080);

// The whole shared block: header and 40 slots (31,930,048 bytes).
typedef struct VontrixSharedTable {
    VontrixSharedHeader header;
    VontrixProjectSlot slots[VONTRIX_MAX_PROJECTS];
} VontrixSharedTable;
VONTRIX_STATIC_ASSERT(sizeof(VontrixSharedTable) == 31930048);
VONTRIX_STATIC_ASSERT(offsetof(VontrixSharedTable, slots) == 9408);

// Named objects of the host feed and the picture queue.
VONTRIX_TEXT(VONTRIX_WRITE_RAW_FRAME_EVENT_NAME, "WriteRawFrameEvent");
VONTRIX_TEXT(VONTRIX_READ_RAW_FRAME_EVENT_NAME, "ReadRawFrameEvent");
VONTRIX_TEXT(VONTRIX_READ_EVENT_NAME, "ReadEvent");
VONTRIX_TEXT(VONTRIX_WRITE_EVENT_NAME, "WriteEvent");
VONTRIX_TEXT(VONTRIX_SHARED_READ_MUTEX_NAME, "SharedRead_Mutex");
VONTRIX_TEXT(VONTRIX_PIC_QUEUE_MUTEX_NAME, "Lock_Mutex_PicQueueRead");
VONTRIX_CONSTANT(size_t, VONTRIX_INPUT_MAPPING_SIZE, 0x200001);  // "dllmemfilemap"
VONTRIX_CONSTANT(size_t, VONTRIX_INPUT_RING_SIZE, 0x200000);     // the last byte is never used
