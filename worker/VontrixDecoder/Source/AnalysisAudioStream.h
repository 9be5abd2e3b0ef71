// Analysis audio streams: up to 16 audio streams of the input, each with its own packet queue,
// decoder and converter to interleaved signed 16-bit samples, measured by the audio checks
// either stream by stream or merged into one audio of at most 16 channels (synced feed).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioFrameAnalyser.h"
#include "AudioResultQueue.h"
#include "InputState.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

struct SwrContext;
struct WorkerDecoder;

constexpr int kGatheringBytes = 1920000;  // sample buffer of one entry (synced feed)

struct AnalysisAudioStream {
    AnalysisAudioStream();
    ~AnalysisAudioStream();
    AnalysisAudioStream(const AnalysisAudioStream&) = delete;
    AnalysisAudioStream& operator=(const AnalysisAudioStream&) = delete;

    vontrix::audio::AudioResultQueue result_queue;
    std::string result_file;       // the stream's "_audio.bin"
    std::string log_file;          // its CSV log
    bool write_failed = false;     // a result was lost: nothing more is written
    std::atomic<int> finished{1};  // 1: nothing more comes (also for unused entries)
    int in_use = 0;
    int64_t buffer_start_ms = vontrix::audio::kNoTime;  // time of the first decoded sample
    char stream_key[40] = {};

    // Samples of the synced feed waiting to be merged: whole sample frames only.
    std::vector<int16_t> gathered;
    int64_t gathered_frames = 0;  // sample frames held
    int sleeping = 0;             // synced feed: ahead of the others, not decoded

    // Format of the samples handed to the checks (the stream's own rate and channels).
    int channels = 0;  // 1 to 16
    int sample_rate = 0;
    AVChannelLayout target_layout{};

    // Decoding.
    int stream_index = -1;  // in the input
    int sdi_pair = -1;      // SDI input: the embedded channel pair (0-7) fed as packets
    AVStream* stream = nullptr;
    PacketQueue queue;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    int swr_rate = 0, swr_format = -1;  // source of the converter
    AVChannelLayout swr_layout{};
    std::vector<uint8_t> output;  // converted bytes of the last decoded frame
    int packet_serial = 0;
    int64_t packet_pos = 0;  // input byte position of the packet decoded last; 0: none
    int finished_serial = 0;
    double audio_clock = 0;  // end of the last decoded block, seconds
    int idle_visits = 0;     // empty visits after the end of the input

    // Checks.
    vontrix::audio::AudioFrameAnalyser analyser;
    int analysis_state = 0;  // 0 not set up, 1 measuring, -1 refused
};

// Every analysis audio entry of an input, the merged record of the synced feed and the feed
// thread. Made by open_analysis_audio_streams, freed by close_analysis_audio_streams.
struct AnalysisAudioSet {
    std::mutex mutex;  // the analysis audio mutex: one analysis call at a time
    AnalysisAudioStream entries[kAnalysisAudioStreams];
    AnalysisAudioStream merged;
    int merged_sources = 0;                              // entries merged (in stream order)
    int merged_channels_of[kAnalysisAudioStreams] = {};  // channels each entry gives the merge
    std::thread feed;
    int opened = 0;
    // Loudness asked for without programs: the first stream's layout as one program.
    vontrix::audio::LoudnessProgramList layout_programs{};
    bool layout_programs_made = false;
};

// Measures the entry's newly decoded bytes (its output buffer); a count of 0 or less marks the
// end of its data. Returns 0.
int analyse_audio_packet(WorkerDecoder* d, InputState* is, int entry, int bytes);
// Same, for samples the caller holds (the listening output feeding entry 0): interleaved
// signed 16-bit in the entry's channel count.
int analyse_audio_samples(WorkerDecoder* d, InputState* is, int entry, const uint8_t* data,
                          int bytes);
// Merges whole sample frames of every merged entry and measures every whole merged frame.
int analyse_audio_streams(WorkerDecoder* d, InputState* is);
// Drains a stream's result queue into its result files; -1 when the result file cannot be
// opened (the results stay queued).
int flush_audio_results(WorkerDecoder* d, InputState* is, AnalysisAudioStream& stream);

// Decodes the next block of entry k into its output buffer: bytes (0 at the end of the stream),
// -2 when no packet waits, -1 when the queue was aborted.
int decode_audio_for_analysis(InputState* is, int entry);
