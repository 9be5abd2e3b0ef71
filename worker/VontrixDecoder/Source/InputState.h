// Per-input decoding state of one worker run and the picture queue that hands decoded
// pictures from the video decoding thread to the display and to the video checks.
//
// Hand-over of a picture (analysis runs):
//   video decoding thread  enqueue_picture(): fills the entry at write_index, then under
//                          analysis_mutex sets state 3 (kPictureDecoded) and signals
//                          preprocessor_cond (or state 1 / traditional_cond without
//                          preprocessing threads) and increments analysis_count.
//   checks                 3 -> 4 (preprocessing) -> 1 (ready) -> 2 (in the checks) -> 5 (done);
//                          they take entries in ring order from 0. When an entry leaves the
//                          four-picture window of the sequence checks, the checks decrement
//                          analysis_count under analysis_mutex and call
//                          signal_picture_queue(is).
//   end of input           video_decoding_active drops to 0; the checks drain what is left,
//                          set analysis_input_done / video_analysis_done and end.
// The decoder never lets more than picture_queue_length - 3 pictures be with the checks, so
// an entry is never reused while the checks still hold it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct SDL_Overlay;
struct WorkerDecoder;

constexpr int kPictureQueueSlots = 36;     // entries held; picture_queue_length of them are used
constexpr int kCheckWindowPictures = 4;    // pictures the sequence checks keep after their checks
constexpr int kAnalysisAudioStreams = 16;  // analysis audio entries of one input
constexpr int kVideoResultColumns = 48;    // result columns by video check id
constexpr int kFilenameBytes = 2048;       // UTF-8 input name

// Hand-over states of a PictureQueueEntry.
enum PictureState : int {
    kPictureFree = 0,
    kPictureReady = 1,  // ready for the checks
    kPictureInChecks = 2,
    kPictureDecoded = 3,  // waiting for preprocessing
    kPicturePreprocessing = 4,
    kPictureDone = 5,  // results taken
};

// SDL user events between the threads and the main loop.
enum WorkerEvent : int {
    kEventAllocPicture = 24,
    kEventQuit = 26,
    kEventSeekShown = 27,
    kEventTogglePause = 29,  // as the pause key
    kEventReopenVideo = 30,  // as the 'v' key
};

struct PacketNode {
    AVPacket* pkt;  // owned; the flush packet is never freed
    PacketNode* next;
    int serial;  // queue serial at the time of the put
};

struct PacketQueue {
    PacketNode* first = nullptr;
    PacketNode* last = nullptr;
    std::atomic<int> packet_count{0};
    std::atomic<int> byte_size{0};  // payload + kPacketNodeOverhead per node
    std::atomic<int> aborted{1};
    std::atomic<int> serial{0};  // grows with every flush packet put
    std::mutex mutex;
    std::condition_variable cond;
};

struct Clock {
    double time = NAN;       // seconds
    double drift = 0;        // time minus system time at the last update
    double last_update = 0;  // system time in seconds
    double speed = 1.0;
    int serial = -1;
    int stopped = 0;
    const std::atomic<int>* queue_serial = nullptr;  // serial of the queue it follows
};

struct PictureQueueEntry {
    double pts = NAN;                // seconds; NaN without a time stamp
    double duration = 0;             // seconds per frame; 0 when the rate is not known
    int64_t pos = -1;                // byte position of the frame's packet
    SDL_Overlay* overlay = nullptr;  // display only
    int width = 0, height = 0;       // overlay / converted picture size
    int allocated = 0;               // overlay made by the main thread
    int reallocate = 0;
    int serial = 0;  // videoq serial of the frame's packet
    AVRational sar{0, 1};
    int frame_width = 0, frame_height = 0;
    int output_width = 0, output_height = 0;
    std::atomic<int> state{kPictureFree};  // PictureState, changed under analysis_mutex

    // Analysis block: pictures made by the frame conversion and per-frame state of the checks.
    struct EntryPictures* pictures = nullptr;  // owned by the frame conversion
    struct EntryCheckState* checks = nullptr;  // owned by the checks
    int bit_depth = 8;
    int analysis_width = 0, analysis_height = 0;  // size the analysis buffers were made for

    // Result columns 0-47 by video check id: 0-6 filled before the hand-over (frame number,
    // time stamp in ms, key frame, picture type, packet size, seek position, CRC), 7-47 by
    // the checks.
    int64_t result[kVideoResultColumns] = {};
    int interlaced = 0;
    AVFrame* sdi_frame = nullptr;  // SDI output: a reference to the decoded picture
};

class DpxSequence;

struct InputState {
    // Threads of the run.
    std::thread watch_dog_thread;
    std::thread read_thread;
    std::thread dektec_buffer_thread;  // ASI port owner: card to input ring
    std::thread video_decode_thread;
    const AVInputFormat* iformat = nullptr;  // forced input format; none normally

    std::atomic<int> abort_request{0};  // every thread of the run ends when set
    std::atomic<int> closing{0};        // set by stream_close

    std::atomic<int> pause_request{0};
    int pause_applied = 0;
    std::atomic<int> attachments_request{0};

    std::atomic<int> seek_request{0};
    int seek_mode_flags = 0;  // AVSEEK_FLAG_BYTE (2), AVSEEK_FLAG_ANY (8)
    int64_t seek_target = 0;
    int64_t seek_relative = 0;
    int pause_result = 0;

    AVFormatContext* ic = nullptr;
    std::atomic<int> realtime{0};  // 0 file, 1 network stream, 2 card / library input
    int http_input = 0;

    std::atomic<int> audio_finished_serial{0};   // published by the audio feed at its end
    std::atomic<int> video_finished_serial{-1};  // videoq serial at which the decoder ended
    int image_sequence_input = 0;
    std::shared_ptr<DpxSequence> sequence;  // the frame files of a sequence input
    int64_t image_sequence_frames = 0;      // frames of the sequence in this run

    Clock audclk, vidclk, extclk;
    int audio_stream = -1;  // listening audio stream
    int sync_mode = 0;      // 0 audio master, 1 video, -1 whatever exists
    int full_screen = 0;    // a displaying run starts in full screen

    // Listening audio.
    AVStream* audio_st = nullptr;
    PacketQueue audioq;
    struct ListeningAudio* listening = nullptr;  // decoder and output; ListeningAudio.cpp

    int display_mode = -1;  // -1 unset, 0 video, else audio display

    // Subtitles: none until the window's 't' key chooses a stream (Subtitles.cpp).
    int subtitle_stream = -1;
    PacketQueue subtitleq;
    struct SubtitleState* subtitles = nullptr;

    // Video results: name (the project's video sub-stream key) and the analysed stream.
    char video_result_name[40] = {};
    int video_result_index = -1;
    struct VideoResultStream* video_results = nullptr;  // owned by the result writers

    // Hand-over to the checks.
    int analysis_count = 0;  // pictures with the checks; under analysis_mutex
    std::mutex analysis_mutex;
    std::condition_variable traditional_cond;
    std::condition_variable preprocessor_cond;

    std::atomic<int64_t> audio_packet_count{0};
    // Input byte position of the audio packet the listening decoder took last; 0: none.
    std::atomic<int64_t> listening_packet_pos{0};
    std::atomic<int64_t> m_FrameCounter{0};  // frames counted so far

    // Analysis audio streams: made and owned by the audio side (open_analysis_audio_streams).
    struct AnalysisAudioSet* analysis_audio = nullptr;
    char audio_program_guid[40] = {};

    // End of input and done flags.
    std::atomic<int> input_ended{0};
    int eof_wait_ms = 0;
    std::atomic<int> analysis_audio_done{1};
    std::atomic<int> video_analysis_done{1};
    std::atomic<int> analysis_input_done{0};
    int loop_at_eof = 0;
    int growing_input = 0;
    std::atomic<int> reading_state{0};  // 0 before a picture, 1 reading, 2 drained
    std::atomic<int> video_decoding_active{0};
    std::atomic<int> analysis_input_running{0};  // the checks' own flag

    // Watch dog (counters in ms, -1 = not counting); counters change under watch_dog_mutex.
    std::atomic<int> watch_dog_connect_waiting_time_ms{-1};
    std::atomic<int> watch_dog_connection_timeout_reached{0};
    std::atomic<int> watch_dog_read_waiting_time_ms{-1};
    std::atomic<int> watch_dog_read_timeout_reached{0};
    std::atomic<int> watch_dog_decoding_waiting_time_ms{-1};
    std::atomic<int> watch_dog_display_waiting_time_ms{-1};
    std::atomic<int> termination_requested{0};
    std::atomic<int> watch_dog_parent_process_waiting_time_ms{0};
    std::mutex watch_dog_mutex;

    int realtime_delay_allowed = 0;
    int unlimited_buffering = -1;
    int seek_in_bytes = -1;
    double frame_timer = 0;
    int frame_drops_early = 0;

    int video_stream = -1;
    AVStream* video_st = nullptr;
    PacketQueue videoq;
    double frame_duration_limit = 3600.0;

    // Picture queue.
    std::array<PictureQueueEntry, kPictureQueueSlots> pictq;
    int picture_count = 0;       // under pictq_mutex
    uint64_t pictq_signals = 0;  // signal_picture_queue calls; under pictq_mutex
    int read_index = 0;          // display only
    int write_index = 0;         // video decoding thread only
    std::mutex pictq_mutex;
    std::condition_variable pictq_cond;
    SwsContext* img_convert_ctx = nullptr;
    // SDI output beside the checks: the newest decoded picture, taken by the main thread.
    AVFrame* sdi_offer = nullptr;  // under pictq_mutex
    double sdi_offer_pts = NAN;    // seconds

    char filename[kFilenameBytes] = {};  // UTF-8 input name

    int width = 0, height = 0, xleft = 0, ytop = 0;
    int step = 0;
    int last_interlaced = 0;

    int last_video_stream = -1, last_audio_stream = -1, last_subtitle_stream = -1;
    int display_disable = 1, audio_disable = 1, video_disable = 1;

    std::mutex continue_read_mutex;  // with continue_read_cond: wakes the reading thread
    std::condition_variable continue_read_cond;

    std::atomic<int> video_segment_done{1};
    std::atomic<int> audio_segment_done{1};
    int segment_active = 0;
    int64_t segment_start = INT64_MIN;  // microseconds; INT64_MIN = unset
    int64_t segment_duration = INT64_MIN;
    int64_t segment_margin = 5000000;

    unsigned char hdr_results[240] = {};  // VontrixHdrStreamResults of the run

    int m_use_GPU_card = 0;
    int m_use_Preprocessor_thread = 1;
    int m_use_traditional_analysis_engine = 0;

    // Video decoder of the run (send/receive state).
    AVCodecContext* video_avctx = nullptr;
};

// Wakes whoever waits on the picture queue (the video decoder waiting for room). Takes
// pictq_mutex: callers may hold analysis_mutex, never the other way round.
void signal_picture_queue(InputState* is);

// Places one decoded picture into the queue (see the hand-over above). 0 when placed or
// dropped by the frame filter, -1 when videoq was aborted.
int enqueue_picture(WorkerDecoder* d, InputState* is, AVFrame* frame, double pts, double duration,
                    int64_t pos, int serial);

// Gives the entry at read_index back after the display used it.
void picture_queue_next(InputState* is);
