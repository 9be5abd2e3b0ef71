// SDI capture files from ffmpeg's pictures and tones, read back as the worker reads them: the
// woven picture against ffmpeg's uyvy422 frames, the 16 embedded channels against ffmpeg's s16
// tones, silent groups, damaged packets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "SdiAudio.h"
#include "SdiCapture.h"
#include "SdiPicture.h"
#include "platform/CaptureFile.h"
#include "platform/SdiFormat.h"

namespace {

using namespace vontrix::platform;
using namespace vontrix::worker;

constexpr int k625 = 1, k525 = 2, k1080i = 16, k1080p25 = 13;

// One capture file's frames as 16-bit words, read through the replay reader.
std::vector<std::vector<std::uint16_t>> readFrames(const vt::fs::path& file) {
    CaptureFileReader reader;
    EXPECT_GT(reader.open(file.string()), 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader.frameBytes()));
    std::vector<std::vector<std::uint16_t>> frames;
    std::size_t count = 0;
    while (reader.readFrame(bytes.data(), bytes.size(), count) == 0) {
        frames.emplace_back(static_cast<std::size_t>(reader.frameSamples()));
        unpackSamples(bytes.data(), count, reader.head().width(), frames.back().data(),
                      frames.back().size());
    }
    return frames;
}

std::unique_ptr<SdiAudioContext> extractAll(const std::vector<std::uint16_t>& frame, int index) {
    auto context = std::make_unique<SdiAudioContext>();
    context->format_index = index;
    context->frame = frame.data();
    context->frame_words = frame.size();
    for (int g = 0; g < kSdiAudioGroups; ++g) ExtractSdiAudioGroup(*context, g);
    return context;
}

struct Standard {
    const char* name;
    int code;
    SampleWidth width;
};

class SdiCapture : public ::testing::TestWithParam<Standard> {};

// Every row of every frame is ffmpeg's row, and every channel carries ffmpeg's tone.
TEST_P(SdiCapture, PicturesAndTonesComeBackExactly) {
    const vt::SdiCaptureLayout layout{GetParam().code, GetParam().width, 2};
    vt::TempDir dir;
    const vt::fs::path file = dir / "capture.dtsdi";
    vt::makeSdiCapture(file, layout);

    const int index = vt::sdiFormatIndex(layout);
    const SdiFormat& f = sdiFormat(index);
    const auto frames = readFrames(file);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(vt::fs::file_size(file),
              24 + 2 * frameBytesOfSamples(frameSamples(f.outputCode, true), layout.width));

    const std::string pictures = vt::readFile(vt::sdiPictures(layout));
    const int w = f.activeWidth(), h = f.height();
    const std::size_t pictureBytes = static_cast<std::size_t>(w) * h * 2;
    ASSERT_EQ(pictures.size(), 2 * pictureBytes);
    const int n = vt::sdiSamplesPerFrame(layout);
    ASSERT_EQ(n, sdiSamplesPerFrame(index));

    std::vector<std::uint8_t> picture(pictureBytes);
    for (int frame = 0; frame < 2; ++frame) {
        fillSdiLegalBlack(picture.data(), w, h);
        ASSERT_EQ(ConvertSdiPicture(SdiConversionContext{}, frames[frame].data(),
                                    frames[frame].size(), picture.data(), h, w, index),
                  0);
        const auto* want =
            reinterpret_cast<const std::uint8_t*>(pictures.data()) + frame * pictureBytes;
        for (int row = 0; row < h; ++row)
            ASSERT_EQ(std::memcmp(picture.data() + row * w * 2, want + row * w * 2, w * 2), 0)
                << "frame " << frame << " row " << row;

        const auto audio = extractAll(frames[frame], index);
        for (int ch = 0; ch < kSdiAudioChannels; ++ch) {
            const std::vector<std::int16_t> tone = vt::sdiTone(layout, ch);
            ASSERT_EQ(audio->count[ch], n) << "channel " << ch;
            ASSERT_EQ(std::memcmp(audio->channel[ch], tone.data() + frame * n, n * 2), 0)
                << "frame " << frame << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, SdiCapture,
                         ::testing::Values(Standard{"sd625_16bit", k625, SampleWidth::Bits16},
                                           Standard{"sd625_10bit", k625, SampleWidth::Bits10},
                                           Standard{"hd1080i_16bit", k1080i, SampleWidth::Bits16},
                                           Standard{"hd1080i_10bit", k1080i, SampleWidth::Bits10},
                                           Standard{"hd1080p25_16bit", k1080p25,
                                                    SampleWidth::Bits16}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fields sit on the lines the standards give them, as literal line numbers.
TEST(SdiCaptureLayout, FieldsStartOnTheirFirstActiveLines) {
    const struct {
        int code;
        int row, line;
    } cases[] = {
        {k625, 0, 23},        {k625, 1, 336},    {k625, 574, 310},
        {k625, 575, 623},     {k1080i, 0, 20},   {k1080i, 1, 583},
        {k1080i, 1079, 1122}, {k1080p25, 0, 42}, {k1080p25, 1079, 1121},
    };
    // One frame per standard, made once.
    std::map<int, std::vector<std::uint16_t>> frames;
    for (const auto& c : cases) {
        const vt::SdiCaptureLayout layout{c.code, SampleWidth::Bits16, 1};
        const SdiFormat& f = sdiFormat(vt::sdiFormatIndex(layout));
        auto& words = frames[c.code];
        if (words.empty()) words = vt::sdiFrameWords(layout, 0);
        const std::string pictures = vt::readFile(vt::sdiPictures(layout));
        const std::size_t rowBytes = static_cast<std::size_t>(f.activeWidth()) * 2;
        for (std::size_t b = 0; b < rowBytes; ++b)
            ASSERT_EQ(
                words[static_cast<std::size_t>(c.line) * f.wordsPerLine + f.blankingWords + b] >> 2,
                static_cast<std::uint8_t>(pictures[c.row * rowBytes + b]))
                << "standard " << c.code << " row " << c.row;
    }
}

// 525 lines: the second field's last lines would lie past the frame; their rows stay legal
// black, and the channels carry 1600 samples a frame.
TEST(SdiCaptureLayout, LinesPastTheFrameStayLegalBlack) {
    const vt::SdiCaptureLayout layout{k525, SampleWidth::Bits16, 1};
    const int index = vt::sdiFormatIndex(layout);
    const SdiFormat& f = sdiFormat(index);
    const int w = f.activeWidth(), h = f.height();
    ASSERT_EQ(h, 488);
    const auto words = vt::sdiFrameWords(layout, 0);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * h * 2);
    fillSdiLegalBlack(picture.data(), w, h);
    ConvertSdiPicture(SdiConversionContext{}, words.data(), words.size(), picture.data(), h, w,
                      index);
    const std::string pictures = vt::readFile(vt::sdiPictures(layout));
    for (int row = 0; row < h; ++row) {
        const std::uint8_t* got = picture.data() + row * w * 2;
        // Field 1 starts on line 284: row 2j+1 takes line 284+j, and line 525 is past the end.
        if (row % 2 == 1 && 284 + row / 2 >= 525) {
            for (int x = 0; x < w * 2; ++x) ASSERT_EQ(got[x], x % 2 ? 16 : 128) << row;
        } else {
            ASSERT_EQ(std::memcmp(got, pictures.data() + row * w * 2, w * 2), 0) << row;
        }
    }
    const auto audio = extractAll(words, index);
    for (int ch = 0; ch < kSdiAudioChannels; ++ch) {
        const std::vector<std::int16_t> tone = vt::sdiTone(layout, ch);
        ASSERT_EQ(audio->count[ch], 1600);
        ASSERT_EQ(std::memcmp(audio->channel[ch], tone.data(), 1600 * 2), 0) << ch;
    }
}

// A group without packets gives zeros; the others are untouched; pairs interleave in order.
TEST(SdiCaptureAudio, MissingGroupGivesZeros) {
    for (int code : {k625, k1080i}) {
        const vt::SdiCaptureLayout layout{code, SampleWidth::Bits16, 1, 0b0100};
        const int index = vt::sdiFormatIndex(layout);
        const auto words = vt::sdiFrameWords(layout, 0);
        const auto audio = extractAll(words, index);
        const int n = sdiSamplesPerFrame(index);
        ASSERT_EQ(n, 1920);
        std::vector<std::int16_t> pairs(8 * n * 2, 1);
        interleaveSdiAudio(*audio, n, pairs.data());
        for (int ch = 0; ch < kSdiAudioChannels; ++ch) {
            const std::vector<std::int16_t> tone = vt::sdiTone(layout, ch);
            const bool silent = ch / 4 == 2;
            EXPECT_EQ(audio->count[ch], silent ? 0 : n) << code << " channel " << ch;
            const std::int16_t* pair = pairs.data() + (ch / 2) * n * 2;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(pair[2 * i + ch % 2], silent ? 0 : tone[i]) << code << " channel " << ch;
        }
    }
}

// Damaged packets (huge counts, packets on the last words of the window and the frame, frames
// cut short, random words full of packet heads) never read past the frame or a channel buffer.
TEST(SdiCaptureAudio, DamagedPacketsStayInsideTheFrame) {
    std::mt19937 random(7);
    for (int code : {k625, k1080i}) {
        const vt::SdiCaptureLayout layout{code, SampleWidth::Bits16, 1};
        const int index = vt::sdiFormatIndex(layout);
        const SdiFormat& f = sdiFormat(index);
        std::vector<std::uint16_t> words = vt::sdiFrameWords(layout, 0);
        const int step = f.index == 2 ? 1 : 2;
        const int wpl = f.wordsPerLine;
        const int window = f.blankingWords / 2;
        const std::uint16_t sdIds[4] = {0x2FF, 0x1FD, 0x1FB, 0x2F9};
        // Every line: counts of 255 and a packet head on the window's last start.
        for (int line = 0; line < f.totalLines(); ++line) {
            std::uint16_t* w = words.data() + static_cast<std::size_t>(line) * wpl;
            const int at = (window - 1) / step * step;  // the last start inside the window
            const std::uint16_t head[] = {
                0x000, 0x3FF,
                0x3FF, static_cast<std::uint16_t>(step == 1 ? sdIds[line % 4] : 0x2E7 - line % 4),
                0x101, 0x2FF};
            for (int k = 0; k < 6; ++k) w[at + k * step] = head[k];
            if (step == 1) w[9] = 0x2FF;  // the first packet's count
        }
        // Random words with packet heads sprinkled in.
        std::vector<std::uint16_t> noise(words.size());
        for (auto& v : noise) v = static_cast<std::uint16_t>(random() & 0xFFFF);
        for (std::size_t i = 0; i + 12 < noise.size(); i += 37) {
            const std::uint16_t head[] = {0x000, 0x3FF, 0x3FF, 0x2FF, 0x200, 0x2FF};
            for (int k = 0; k < 6; ++k)
                noise[i + k * step] = step == 1 ? head[k] : (k == 3 ? 0x2E7 : head[k]);
        }
        for (const auto* frame : {&words, &noise}) {
            for (std::size_t size : {frame->size(), frame->size() / 2 + 13, std::size_t{0}}) {
                // A copy of exactly size words, so the sanitizer sees any read past it.
                std::vector<std::uint16_t> cut(frame->begin(),
                                               frame->begin() + static_cast<std::ptrdiff_t>(size));
                const auto context = extractAll(cut, index);
                for (int ch = 0; ch < kSdiAudioChannels; ++ch)
                    EXPECT_LE(context->count[ch], kSdiChannelCapacity);
                std::vector<std::int16_t> pairs(8 * 4000 * 2);
                interleaveSdiAudio(*context, 4000, pairs.data());
                std::vector<std::uint8_t> picture(static_cast<std::size_t>(f.activeWidth()) *
                                                  f.height() * 2);
                ConvertSdiPicture(SdiConversionContext{}, cut.data(), cut.size(), picture.data(),
                                  f.height(), f.activeWidth(), index);
            }
        }
    }
}

}  // namespace
