// Listening audio: one audio stream decoded, converted to 16-bit samples and played through SDL
// audio. SDL's audio thread pulls the samples (audio_output_callback), which sets the audio
// clock and, in an audio analysis run, hands the played samples to the checks.
#pragma once

#include <SDL/SDL.h>

#include <functional>
#include <memory>

#include "InputState.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

constexpr int kAudioOutputSamples = 1024;  // samples per SDL buffer
constexpr int kAudioOutputBytesPerChannel = 192000;

// Parameters of the output device: always signed 16-bit samples.
struct AudioOutputParams {
    int freq = 0;
    int channels = 0;
    AVChannelLayout ch_layout{};
    AVSampleFormat fmt = AV_SAMPLE_FMT_S16;
    int frame_size = 0;     // bytes of one sample frame
    int bytes_per_sec = 0;  // bytes of one second
};

// Opens the device: SDL_OpenAudio's signature, so that a device that refuses can stand in.
using AudioOpener = std::function<int(SDL_AudioSpec* wanted, SDL_AudioSpec* obtained)>;

// Opens the output for the wanted layout, channel count and rate; with display_audio through
// opener (SDL_OpenAudio when empty), stepping down the channel count while the device refuses.
// Returns the device's buffer size in bytes (without display_audio channels x 192,000), or -1.
int open_audio_output(InputState* is, const AVChannelLayout* wanted_layout, int wanted_channels,
                      int wanted_rate, AudioOutputParams* hw, const AudioOpener& opener = {});

// Channel count to try after the device refused `channels`; 0 when none is left.
int next_audio_channel_count(int channels);

// Opens the listening decoder and output for the stream; 0, or -1 when either cannot open
// (the run goes on without listening audio).
int listening_audio_open(InputState* is, int stream_index);
// Opens the output for the embedded audio of SDI input (48 kHz stereo, no decoder): the
// reading thread queues the chosen channel pair of each frame; 0, or -1 when the output
// cannot open (the run goes on without listening audio).
int sdi_listening_audio_open(InputState* is);
// Channel pair (0-7) of SDI input being played: always the first pair; -1 without SDI
// listening.
int sdi_listening_pair(const InputState* is);
class AudioDisplay;
// The audio display fed by the output, or none (no device or no window); the reference keeps
// it while the output closes.
std::shared_ptr<AudioDisplay> listening_audio_display(const InputState* is);

// Stops the output and frees the decoder; nothing when none is open.
void listening_audio_close(InputState* is);

// SDL's audio callback (opaque: the InputState).
void audio_output_callback(void* opaque, Uint8* stream, int len);
// Decodes and converts the next frame into the output buffer: its size in bytes, or a
// negative value when the queue was aborted, playback is paused or conversion failed.
int decode_listening_audio(InputState* is);
// Takes the next queued SDI audio block without waiting into the output buffer: its size in
// bytes, 0 when none is there (the output then plays silence).
int sdi_listening_audio(InputState* is);
