// The worker's single decoder object: project key, the project's records as read from the
// API library, the run settings derived from them, log file names, stream information and
// colour tables. Every thread of the run reaches it through m_vontrix_decoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "DektecDevice.h"
#include "FrameStoreTriggers.h"
#include "InputState.h"
#include "ProjectRecords.h"
#include "RunSettings.h"
#include "SingleFrameStore.h"

constexpr int kMaxStreamEntries = 40;
constexpr int kMaxPrograms = 40;

// One programme of the input as the stream information describes it.
struct ProgramRecord {
    int entry_total = 0;
    int video_count = 0;
    int audio_count = 0;
    int program_id = 0;
    char service_name[32] = {};
    char provider_name[32] = {};
    int entries[kMaxStreamEntries] = {};  // indices into the stream entries
};

// Stream information of the input (what the format probe reports).
struct StreamInformation {
    std::string format_name;
    std::string format_long_name;
    int64_t bit_rate_kbps = 0;
    int64_t file_size = 0;
    int duration[4] = {};    // hours, minutes, seconds, hundredths
    int start_time[4] = {};  // hours, minutes, seconds, milliseconds
    int num_video = 0, num_audio = 0, num_entries = 0;
    int num_programs = 0;
    ProgramRecord programs[kMaxPrograms];
    VontrixStreamEntry entries[kMaxStreamEntries] = {};
    // Input stream of each entry: ids repeat in some containers (Matroska gives every
    // stream id 0), so an entry is bound to its stream by index.
    int input_index[kMaxStreamEntries] = {};
};

// Input stream of stream-table entry e of the media type, -1 when it has none.
int InputStreamOfEntry(const StreamInformation& info, const AVFormatContext* ic, int e,
                       AVMediaType type);

struct WorkerDecoder {
    WorkerDecoder();
    ~WorkerDecoder();
    WorkerDecoder(const WorkerDecoder&) = delete;
    WorkerDecoder& operator=(const WorkerDecoder&) = delete;

    char key[41] = {};     // project key, narrow
    std::string log_path;  // <output>/<key>_log.txt
    std::u16string log_path16;
    std::string message_log_path;  // <output>/<video sub guid>.ERROR.log (video analysis)
    std::string output_folder;     // UTF-8, with trailing '/'
    std::string input_name;        // UTF-8 input name
    int csv_output = 1;

    std::unique_ptr<VontrixInputDetails> vontrix_input_details;
    StreamInformation stream_info;
    int64_t chosen_video_index = -1;
    int64_t chosen_audio_index[kAnalysisAudioStreams];
    char chosen_video_key[40] = {};
    char chosen_audio_key[kAnalysisAudioStreams][40] = {};
    int sdi_input = 0;
    // The project's raw-input record; an SDI input writes its picture format into this copy.
    VontrixRawInputParameter raw_input{};
    DektecDevice m_DektecDeviceIn;   // capture port
    DektecDevice m_DektecDeviceOut;  // SDI output port

    RunSettings vontrix;
    int picture_queue_length = kDefaultPictureQueueLength;
    int raw_frame_input = 0;

    int16_t* yuv_to_rgb_tables = nullptr;  // six tables of 65,536 values (BT.601 then BT.709)

    InputState* m_is = nullptr;
    EventFrameState event_frames;  // threshold events of the run
    SeekFrame m_SeekFrame;         // target of a single-frame run

    // Format probe file names (set when written).
    std::string format_bin_path;
    std::string format_log_path;

    const VontrixDecodingOptions& decoding_options() const;
};

extern WorkerDecoder m_vontrix_decoder;

// Builds the colour lookup tables once; 0.
int build_yuv_to_rgb_tables(WorkerDecoder* d);

// Names the project log of the run.
void SetLogPath(WorkerDecoder* d, const std::string& path);

// One line into the project log (printf format, UTF-8 values).
void WorkerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Input name as it may appear in logs: user:password and query strings hidden.
std::string LoggableInputName(const std::string& name);
