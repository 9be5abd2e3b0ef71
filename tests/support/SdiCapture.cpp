/*
 * Builds raw SDI captures for tests, frame by frame, as 10-bit words with known pictures and
 * tones. makeSdiCapture asks sdiFrameWords for each frame and hands the words to the capture
 * writer. A frame starts as blanking; timing references, picture rows and audio packets are then
 * written over it, the packets coming from sdPacket or hdPacket by format. Pictures and tones are
 * made by ffmpeg for the whole capture, so that a frame only picks its own stretch; the tones are
 * kept in a cache that sdiTone guards with a lock.
 */
#include "SdiCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/SdiFormat.h"

namespace vt {
namespace {

using vontrix::platform::SdiFieldLines;
using vontrix::platform::SdiFormat;

constexpr std::uint16_t kBlankChroma = 0x200;
constexpr std::uint16_t kBlankLuma = 0x040;
// The SD ids already carry bits 8 and 9 (0x2FF is anc(0xFF)) and go out as they are; the HD ids
// are bare bytes that hdPacket passes through anc.
constexpr std::uint16_t kSdGroupIds[4] = {0x2FF, 0x1FD, 0x1FB, 0x2F9};
constexpr std::uint8_t kHdGroupIds[4] = {0xE7, 0xE6, 0xE5, 0xE4};

const SdiFormat& formatOf(const SdiCaptureLayout& layout) {
    return vontrix::platform::sdiFormat(sdiFormatIndex(layout));
}

// An 8-bit ancillary value with its even parity bit 8 and bit 9 = not bit 8.
std::uint16_t anc(unsigned value) {
    value &= 0xFF;
    // 24 (0x18) has two ones and becomes 0x218; 0xFD has seven and becomes 0x1FD.
    const unsigned b8 = std::popcount(value) & 1u;
    return static_cast<std::uint16_t>(value | b8 << 8 | (b8 ^ 1u) << 9);
}

// A 9-bit payload word with bit 9 = not bit 8.
std::uint16_t word9(unsigned value) {
    value &= 0x1FF;
    // Bits 9 and 8 always differ, so the word lies between 0x100 and 0x2FF and cannot be mistaken
    // for the 0x000 and 0x3FF that open packets and timing references.
    return static_cast<std::uint16_t>(value | (((value >> 8) & 1u) ^ 1u) << 9);
}

// Expects the packet complete but for this word. The sum is cut to nine bits: 0x345 gives 0x145.
std::uint16_t checksum(const std::vector<std::uint16_t>& packet) {
    unsigned sum = 0;
    for (std::size_t i = 3; i < packet.size(); ++i) sum += packet[i] & 0x1FF;  // DID onwards
    return word9(sum);
}

// The fourth word of EAV or SAV, with its protection bits.
std::uint16_t timingWord(int field, bool vblank, bool eav) {
    // In field 0 on an active line EAV comes out as 0x274 and SAV as 0x200.
    const unsigned f = field, v = vblank, h = eav;
    return static_cast<std::uint16_t>(0x200 | f << 8 | v << 7 | h << 6 | (v ^ h) << 5 |
                                      (f ^ h) << 4 | (f ^ v) << 3 | (f ^ v ^ h) << 2);
}

// One packet with `sets` consecutive samples of the group's four channels: 6 words of header, 12
// for each set and the checksum, so 43 words for three sets and 55 for four. The packet number
// runs from 1 to 255 and starts again at 1, leaving out 0.
std::vector<std::uint16_t> sdPacket(int group, int line, const std::vector<std::int16_t> tones[],
                                    int sample, int sets) {
    std::vector<std::uint16_t> p = {0x000,
                                    0x3FF,
                                    0x3FF,
                                    kSdGroupIds[group],
                                    anc(line % 255 + 1),
                                    anc(static_cast<unsigned>(sets * 12))};
    for (int s = 0; s < sets; ++s)
        for (int ch = 0; ch < 4; ++ch) {
            // 16 bits are widened to 20 and the mask keeps the two's complement: -1 becomes
            // 0xFFFF0.
            const auto s20 =
                static_cast<unsigned>(tones[group * 4 + ch][sample + s] * 16) & 0xFFFFF;
            // The 20 bits are spread as 6, 9 and 5 over three words, with the channel in bits 1
            // and 2 of the first. For 0xFFFF0 on channel 0 they are 0x180, 0x1FF and 0x1F.
            const unsigned x0 = static_cast<unsigned>(ch) << 1 | (s20 & 0x3F) << 3;
            const unsigned x1 = (s20 >> 6) & 0x1FF;
            unsigned x2 = (s20 >> 15) & 0x1F;
            // Bit 8 of the third word makes the number of ones over the three words even; it must
            // be set before word9 adds bit 9.
            x2 |= (std::popcount(x0 & 0x1FF) + std::popcount(x1) + std::popcount(x2)) % 2 << 8;
            p.push_back(word9(x0));
            p.push_back(word9(x1));
            p.push_back(word9(x2));
        }
    p.push_back(checksum(p));
    return p;
}

// One sample of each of the group's four channels. The 24 data words announced are two zero words,
// 16 of audio and six for error correction; with header and checksum the packet has 31 words.
std::vector<std::uint16_t> hdPacket(int group, int packet, const std::vector<std::int16_t> tones[],
                                    int sample) {
    std::vector<std::uint16_t> p = {0x000,
                                    0x3FF,
                                    0x3FF,
                                    anc(kHdGroupIds[group]),
                                    anc(static_cast<unsigned>(packet % 255 + 1)),
                                    anc(24),
                                    anc(0),
                                    anc(0)};
    for (int ch = 0; ch < 4; ++ch) {
        const auto s24 = static_cast<unsigned>(tones[group * 4 + ch][sample] * 256) & 0xFFFFFF;
        // The low four bits go into the upper half of the first word, the rest follows by bytes.
        // Sample 0x1234 is widened to 0x123400 and gives 0x00, 0x40, 0x23, 0x01 before parity.
        p.push_back(anc((s24 & 0xF) << 4));
        p.push_back(anc(s24 >> 4));
        p.push_back(anc(s24 >> 12));
        p.push_back(anc(s24 >> 20));
    }
    // Sent as zeros, not computed; they fill the packet up to its announced length.
    for (int ecc = 0; ecc < 6; ++ecc) p.push_back(anc(0));
    p.push_back(checksum(p));
    return p;
}

// Has no lock of its own: call it only while holding the one in sdiTone.
std::map<std::string, std::vector<std::int16_t>>& toneCache() {
    static std::map<std::string, std::vector<std::int16_t>> cache;
    return cache;
}

}  // namespace

// Goes from capture code to I/O standard to format; 0 stands for a standard without a format.
int sdiFormatIndex(const SdiCaptureLayout& layout) {
    const int io = vontrix::platform::ioStandardOfCaptureCode(layout.standard);
    const SdiFormat* f = vontrix::platform::sdiFormatOfIoStandard(io);
    return f ? f->index : 0;
}

// Channels 0 to 15 get 350 to 7100 Hz, each a different tone, so a swapped channel shows.
int sdiToneHz(int channel) { return 350 + 450 * channel; }

double measuredHz(int dominatingFreq) {
    // Rounds to a whole line number first, so the result is a multiple of kSpectralLineHz.
    return std::round(dominatingFreq * 1.15 / 100) * kSpectralLineHz;
}

// uyvy422 stores chroma and luma bytes in turn, the order of the words on a line, so sdiFrameWords
// can copy byte by byte.
fs::path sdiPictures(const SdiCaptureLayout& layout) {
    const SdiFormat& f = formatOf(layout);
    const std::string size = std::to_string(f.activeWidth()) + "x" + std::to_string(f.activeLines);
    return makeMedia("sdi_bars_" + size + "_" + std::to_string(layout.frames) + ".uyvy",
                     "-f lavfi -i smptehdbars=size=" + size + ":rate=" +
                         std::to_string(f.frameRate()) + ",noise=alls=24:allf=t -frames:v " +
                         std::to_string(layout.frames) + " -pix_fmt uyvy422 -f rawvideo");
}

int sdiSamplesPerFrame(const SdiCaptureLayout& layout) {
    // 1920 at 25 frames a second, 1600 at 30.
    return 48000 / formatOf(layout).frameRate();
}

std::vector<std::int16_t> sdiTone(const SdiCaptureLayout& layout, int channel) {
    const int samples = layout.frames * sdiSamplesPerFrame(layout);
    const std::string name =
        "sdi_tone_" + std::to_string(sdiToneHz(channel)) + "_" + std::to_string(samples) + ".s16";
    static std::mutex lock;
    // Held while ffmpeg runs too, so a second caller waits for the finished tone; the result is a
    // copy that needs no lock.
    std::lock_guard<std::mutex> hold(lock);
    auto& cached = toneCache()[name];
    if (cached.empty()) {
        const std::string bytes = readFile(makeMedia(
            name, "-f lavfi -i sine=frequency=" + std::to_string(sdiToneHz(channel)) +
                      ":sample_rate=48000 -af atrim=end_sample=" + std::to_string(samples) +
                      " -ac 1 -c:a pcm_s16le -f s16le"));
        // The size comes from the layout, not the file: a short file leaves silence at the end.
        cached.resize(static_cast<std::size_t>(samples));
        std::memcpy(cached.data(), bytes.data(), std::min(bytes.size(), cached.size() * 2));
    }
    return cached;
}

std::vector<std::uint16_t> sdiFrameWords(const SdiCaptureLayout& layout, int frame) {
    const SdiFormat& f = formatOf(layout);
    const int lines = f.totalLines(), wpl = f.wordsPerLine, s = f.blankingWords;
    const bool sd = f.index == 1 || f.index == 2;
    const int fields = f.interlaced ? 2 : 1;
    std::vector<std::uint16_t> words(static_cast<std::size_t>(wpl) * lines);
    // Even words are chroma, odd ones luma. What the later steps do not overwrite stays blank.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = i % 2 ? kBlankLuma : kBlankChroma;

    auto at = [&](int line, int word) -> std::uint16_t& {
        return words[static_cast<std::size_t>(line) * wpl + word];
    };
    // Timing references: SD carries one stream, HD the chroma and luma streams interleaved.
    const int step = sd ? 1 : 2;
    for (int line = 0; line < lines; ++line) {
        const int field = f.interlaced && line >= f.fields[1].first ? 1 : 0;
        const SdiFieldLines& fl = f.fields[field];
        const bool vblank = line < fl.firstActive || line >= fl.endActive;
        for (int stream = 0; stream < step; ++stream) {
            // SAV takes the last four words of each stream before the picture, which starts at
            // word s. In HD, EAV fills words 0 to 7, each value twice.
            const int sav = s - 4 * step + stream;
            const std::uint16_t seq[3] = {0x3FF, 0x000, 0x000};
            for (int k = 0; k < 3; ++k) {
                at(line, k * step + stream) = seq[k];
                at(line, sav + k * step) = seq[k];
            }
            at(line, 3 * step + stream) = timingWord(field, vblank, true);
            at(line, sav + 3 * step) = timingWord(field, vblank, false);
        }
    }

    // Pictures: field f's rows from its first active line on.
    const std::string pictures = readFile(sdiPictures(layout));
    const std::size_t rowBytes = static_cast<std::size_t>(f.activeWidth()) * 2;
    const std::size_t frameBytes = rowBytes * static_cast<std::size_t>(f.activeLines);
    EXPECT_GE(pictures.size(), frameBytes * static_cast<std::size_t>(frame + 1));
    // EXPECT_GE reports a short file but goes on, so this check prevents reading past its end.
    if (pictures.size() >= frameBytes * static_cast<std::size_t>(frame + 1)) {
        for (int row = 0; row < f.activeLines; ++row) {
            // Interlaced rows alternate between the fields: row 5 is the third line of field 1.
            // Progressive rows all fall into field 0.
            const int line = f.fields[row % fields].firstActive + row / fields;
            if (line >= lines) continue;
            const auto* src = reinterpret_cast<const std::uint8_t*>(pictures.data()) +
                              frameBytes * static_cast<std::size_t>(frame) + rowBytes * row;
            // Eight bits become ten: 0x80 turns into 0x200, the blank chroma level.
            for (std::size_t b = 0; b < rowBytes; ++b)
                at(line, s + static_cast<int>(b)) = static_cast<std::uint16_t>(src[b] << 2);
        }
    }

    std::vector<std::int16_t> tones[16];
    for (int ch = 0; ch < 16; ++ch) tones[ch] = sdiTone(layout, ch);
    const int perFrame = sdiSamplesPerFrame(layout);
    // Continues where the previous frame stopped, so the tones run on without a jump.
    const int first = frame * perFrame;
    // A silent group sends no packets at all, rather than packets of zeros.
    auto sends = [&](int group) { return !(layout.silentGroups & (1u << group)); };

    if (sd) {
        // 272M: about three sample sets a line; each group takes its 45 extra sets on lines of
        // its own, and that line's larger packet goes last, so every packet starts early enough.
        const int extra = perFrame - 3 * lines;
        // Each group needs its own position, because the groups take their extra sets on different
        // lines.
        int next[4] = {first, first, first, first};
        for (int line = 0; line < lines; ++line) {
            int order[4] = {0, 1, 2, 3};
            int sets[4];
            for (int g = 0; g < 4; ++g) sets[g] = 3 + (line >= g * extra && line < (g + 1) * extra);
            std::stable_sort(order, order + 4, [&](int a, int b) { return sets[a] < sets[b]; });
            int word = 4;  // after EAV
            for (int g : order) {
                if (!sends(g)) continue;
                const auto p = sdPacket(g, line, tones, next[g], sets[g]);
                next[g] += sets[g];
                for (std::uint16_t w : p) at(line, word++) = w;
            }
        }
    } else {
        // 299M in the chroma words after EAV, line number and CRC: two packets a group and line.
        const int perLine = 2;
        for (int line = 0; line * perLine < perFrame; ++line) {
            int chroma = 8;
            for (int g = 0; g < 4; ++g)
                for (int k = 0; k < perLine; ++k) {
                    if (!sends(g)) continue;
                    const int sample = line * perLine + k;
                    // The sample's place in the frame also numbers the packet. Doubling the chroma
                    // count reaches the even words only, from word 16 on, and leaves luma blank.
                    for (std::uint16_t w : hdPacket(g, sample, tones, first + sample))
                        at(line, 2 * chroma++) = w;
                }
        }
    }
    return words;
}

void makeSdiCapture(const fs::path& file, const SdiCaptureLayout& layout) {
    using namespace vontrix::platform;
    CaptureFileWriter writer;
    ASSERT_TRUE(writer.open(file.string(),
                            CaptureHead{1, layout.standard, captureFlags(true, layout.width)}));
    // Each round reads the picture file again in full, so long captures cost much more than short
    // ones.
    for (int frame = 0; frame < layout.frames; ++frame) {
        const std::vector<std::uint16_t> words = sdiFrameWords(layout, frame);
        ASSERT_TRUE(writer.writeFrame(words.data(), words.size()));
    }
    ASSERT_TRUE(writer.close());
}

std::vector<UnusableCapture> unusableCaptures() {
    using namespace vontrix::platform;
    // The first two differ from a usable head by their standard, the last two by their flags
    // alone.
    return {
        {"1080p50", {1, 19, captureFlags(true, SampleWidth::Bits16)}},
        {"1080p60", {1, 21, captureFlags(true, SampleWidth::Bits16)}},
        {"active_only", {1, 1, captureFlags(false, SampleWidth::Bits16)}},
        {"compressed",
         {1, 1,
          static_cast<std::uint16_t>(captureFlags(true, SampleWidth::Bits10) |
                                     kCaptureCompressed)}},
    };
}

// Writes a file with a head and no frames, enough for tests that look at the head.
void makeCaptureHead(const fs::path& file, const vontrix::platform::CaptureHead& head) {
    vontrix::platform::CaptureFileWriter writer;
    ASSERT_TRUE(writer.open(file.string(), head)) << file;
    ASSERT_TRUE(writer.close()) << file;
}

}  // namespace vt
