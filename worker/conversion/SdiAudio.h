// Embedded audio of a received SDI frame: SMPTE 272M packets (525 and 625 lines) or SMPTE 299M
// packets (HD), four groups of four channels, and the frame's audio as eight stereo pairs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vontrix::worker {

inline constexpr int kSdiAudioGroups = 4;
inline constexpr int kSdiAudioChannels = 16;
inline constexpr int kSdiChannelPairs = kSdiAudioChannels / 2;
inline constexpr int kSdiAudioRate = 48000;       // Hz
inline constexpr int kSdiPairSampleBytes = 4;     // one sample of a pair: 16-bit stereo
inline constexpr int kSdiChannelCapacity = 4000;  // samples per channel buffer

struct SdiAudioContext {
    int format_index = 0;                  // SDI format table row
    const std::uint16_t* frame = nullptr;  // the raw frame, 16-bit words
    std::size_t frame_words = 0;           // words of the raw frame that may be read
    int extraction_off = 0;
    std::int16_t channel[kSdiAudioChannels][kSdiChannelCapacity] = {};
    int count[kSdiAudioChannels] = {};  // samples stored per channel
};

// Fills the four channel buffers of group (0..3) from the context's frame. Samples beyond a
// buffer's capacity are dropped.
void ExtractSdiAudioGroup(SdiAudioContext& context, int group);

// Samples per channel and frame: 48000 / frame rate, 0 without a rate.
int sdiSamplesPerFrame(int formatIndex);

// Writes n samples of every channel as eight interleaved stereo pairs (1+2, 3+4, ... 15+16), one
// pair after the other: 8 x n x 2 values. Channels with fewer samples give zeros.
void interleaveSdiAudio(const SdiAudioContext& context, int n, std::int16_t* out);

}  // namespace vontrix::worker
