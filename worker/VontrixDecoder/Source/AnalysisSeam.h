// Where the decoding pipeline meets the frame conversion, the video checks and the audio
// checks. Each function here is defined once, in a file of Source/ or in one of the worker's
// libraries; there are no fall-backs, so a missing definition fails the link.
#pragma once

#include "InputState.h"

struct WorkerDecoder;

// --- Frame bookkeeping and conversion (video decoding thread) ---

// Columns 0-6 of the entry, frame counting and progress.
void ComputeFrameCRC32(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry, AVFrame* frame);
// Converts the frame into the entry's analysis pictures.
void ConvertDecodedFrame(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry,
                         AVFrame* frame);
// Per-entry analysis pictures and buffers, made when an entry first takes a picture of a
// new size and freed by stream_close.
void AllocAnalysisPictures(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);
void AllocAnalysisBuffers(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);
void FreeAnalysisPictures(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);
void FreeAnalysisBuffers(WorkerDecoder* d, InputState* is, PictureQueueEntry* entry);

// --- Video checks ---

// Starts the preprocessing and analysis threads (reading thread, after the video decoder
// opened). They take pictures as InputState.h describes and set video_analysis_done at the end.
void start_video_analysis_threads(WorkerDecoder* d, InputState* is);
// Joins those threads once video_analysis_done is 1 (reading thread's exit sequence).
void join_video_analysis_threads(WorkerDecoder* d, InputState* is);

// --- Audio checks ---

// Opens the analysis audio streams the project names; number opened (0-16).
int open_analysis_audio_streams(InputState* is);
// Starts the audio feed (synced when the project gives an audio program key).
void start_analysis_audio_feed(WorkerDecoder* d, InputState* is);
// Packet queue of analysis entry k, or none when the entry is not in use.
PacketQueue* analysis_audio_queue(InputState* is, int k);
// Input stream index of analysis entry k, -1 when none.
int analysis_audio_stream_index(InputState* is, int k);
// Embedded channel pair (0 to 7) that analysis entry k measures on SDI input, -1 when none.
int analysis_audio_sdi_pair(InputState* is, int k);
// After analysis_audio_done: joins the feed and closes every entry in use.
void close_analysis_audio_streams(WorkerDecoder* d, InputState* is);
