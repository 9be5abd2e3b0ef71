/*
 * Pulls embedded audio out of a raw SDI frame into per-channel buffers, one group of four channels
 * per call. ExtractSdiAudioGroup empties the group's buffers, limits the search to lines the frame
 * really holds, and hands over to the SD or HD packet reader. Both readers locate packets with
 * isFlag and store samples through append, which keeps the counts. interleaveSdiAudio then relies
 * on those counts, so the wanted groups must be extracted first.
 */
#include "SdiAudio.h"

#include <cstring>

#include "platform/SdiFormat.h"

namespace vontrix::worker {
namespace {

constexpr std::uint16_t kSdGroupIds[kSdiAudioGroups] = {0x2FF, 0x1FD, 0x1FB, 0x2F9};
constexpr std::uint8_t kHdGroupIds[kSdiAudioGroups] = {0xE7, 0xE6, 0xE5, 0xE4};
constexpr int kMaxSearchWords = 2640;
constexpr int kHdSilentAfterLines = 20;
constexpr int kHdPacketStep = 27;  // chroma words from identifier to the next search

void append(SdiAudioContext& c, int channel, std::int16_t sample) {
    if (c.count[channel] < kSdiChannelCapacity) c.channel[channel][c.count[channel]++] = sample;
}

// step is 1 where the flag lies in consecutive words and 2 where it lies in chroma words only. It
// reads up to w[2 * step], which the callers' loop bounds keep inside the line.
bool isFlag(const std::uint16_t* w, int step) {
    return (w[0] & 0x3FF) == 0x000 && (w[step] & 0x3FF) == 0x3FF && (w[2 * step] & 0x3FF) == 0x3FF;
}

// 272M: one packet of the group per line, samples as three words each. A packet is found when
// its data flag starts inside the window.
void extractSd(SdiAudioContext& c, int group, const platform::SdiFormat& f, int lines, int window) {
    const int first = group * 4;
    for (int line = 0; line < lines; ++line) {
        const std::uint16_t* w = c.frame + static_cast<std::size_t>(line) * f.wordsPerLine;
        for (int i = 0; i < window && i + 5 < f.wordsPerLine; ++i) {
            if (!isFlag(w + i, 1) || (w[i + 3] & 0x3FF) != kSdGroupIds[group]) continue;
            const int count = w[i + 5] & 0xFF;
            const int user = i + 6;
            // User words never run past the line.
            const int available = f.wordsPerLine - user;
            // Three words make a sample, so a count of 36 gives 12 samples. The last test keeps
            // the third word within the line.
            for (int used = 0; count > 1 && used < count - 1 && used + 2 < available; used += 3) {
                const unsigned x0 = w[user + used], x1 = w[user + used + 1],
                               x2 = w[user + used + 2];
                const int channel = static_cast<int>((x0 >> 1) & 3);
                // Joins 6, 9 and 5 bits into 20 and keeps the upper 16. Words 0x004, 0x08D and
                // 0x002 give channel 2 and 0x12340, stored as 0x1234.
                const unsigned s20 =
                    ((x0 >> 3) & 0x3F) | ((x1 << 6) & 0x7FC0) | ((x2 << 15) & 0xF8000);
                append(c, first + channel, static_cast<std::int16_t>(s20 >> 4));
            }
            break;
        }
    }
}

// 299M: packets in the chroma words, one sample of each channel per packet, any number a line.
void extractHd(SdiAudioContext& c, int group, const platform::SdiFormat& f, int lines, int window) {
    const int first = group * 4;
    bool found = false;
    for (int line = 0; line < lines; ++line) {
        if (line == kHdSilentAfterLines && !found) return;
        const std::uint16_t* w = c.frame + static_cast<std::size_t>(line) * f.wordsPerLine;
        for (int i = 0; i < window && i + 6 < f.wordsPerLine;) {
            if (!isFlag(w + i, 2) || (w[i + 6] & 0xFF) != kHdGroupIds[group]) {
                i += 2;
                continue;
            }
            const int id = i + 6;  // chroma word w0
            // The fourth sample's last word is at id + 40, so a packet that would cross the line
            // end is not read.
            if (id + 2 * 20 >= f.wordsPerLine) break;
            found = true;
            for (int k = 0; k < 4; ++k) {
                const std::uint16_t* s = w + id + 2 * (5 + 4 * k);
                // Builds the upper 16 bits from three of the sample's four chroma words: 0x040,
                // 0x023 and 0x001 give 0x1234.
                const unsigned v =
                    ((s[6] & 0xFu) << 12) | ((s[4] << 4) & 0xFF0u) | ((s[2] >> 4) & 0xFu);
                append(c, first + k, static_cast<std::int16_t>(v));
            }
            i = id + 2 * kHdPacketStep;
        }
    }
}

}  // namespace

void ExtractSdiAudioGroup(SdiAudioContext& c, int group) {
    // With extraction off, the buffers and counts keep their earlier contents; a missing frame,
    // checked further down, leaves them empty.
    if (c.extraction_off || group < 0 || group >= kSdiAudioGroups) return;
    for (int k = 0; k < 4; ++k) {
        std::memset(c.channel[group * 4 + k], 0, sizeof c.channel[0]);
        c.count[group * 4 + k] = 0;
    }
    const platform::SdiFormat& f = platform::sdiFormat(c.format_index);
    if (!c.frame || f.wordsPerLine <= 0) return;
    // Only whole lines inside the frame are searched.
    int lines = f.totalLines();
    // Rounds down to whole lines, so neither reader goes past frame_words.
    if (static_cast<std::size_t>(lines) * f.wordsPerLine > c.frame_words)
        lines = static_cast<int>(c.frame_words / f.wordsPerLine);
    int window = f.blankingWords / 2;
    if (window > kMaxSearchWords) window = kMaxSearchWords;
    const bool sd = f.index == 1 || f.index == 2;
    if (sd)
        extractSd(c, group, f, lines, window);
    else
        extractHd(c, group, f, lines, window);
}

// Integer division: 25 frames per second gives 1920 samples, 30 gives 1600.
int sdiSamplesPerFrame(int formatIndex) {
    const int rate = platform::sdiFormat(formatIndex).frameRate();
    return rate > 0 ? kSdiAudioRate / rate : 0;
}

// With n = 1920 each pair fills 3840 values, so the second pair starts at out[3840]. Since counts
// stay within the capacity, a larger n pads with zeros and does not overrun a channel.
void interleaveSdiAudio(const SdiAudioContext& c, int n, std::int16_t* out) {
    for (int pair = 0; pair < kSdiChannelPairs; ++pair) {
        const int left = 2 * pair, right = left + 1;
        for (int i = 0; i < n; ++i) {
            *out++ = i < c.count[left] ? c.channel[left][i] : 0;
            *out++ = i < c.count[right] ? c.channel[right][i] : 0;
        }
    }
}

}  // namespace vontrix::worker
