// Replay of capture files through the worker's SDI capture: frames in file order without end,
// a cut last frame skipped, pictures and the eight stereo pairs in the frame slot as ffmpeg made
// them, unusable files refused with 51.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "SdiCapture.h"
#include "SdiCaptureReplay.h"
#include "platform/SdiFormat.h"

namespace {

using namespace vontrix::platform;

// The slot's audio of one frame against ffmpeg's tones: pair p holds channels 2p+1 and 2p+2.
void expectTones(const vt::SdiCaptureLayout& layout, const std::vector<std::int16_t>& audio,
                 int frame) {
    // n counts samples per channel, so eight stereo pairs hold 8 * n * 2 values: 30720 for n =
    // 1920. A failed ASSERT leaves this helper only; the calling test carries on.
    const int n = vt::sdiSamplesPerFrame(layout);
    ASSERT_EQ(audio.size(), static_cast<std::size_t>(8 * n * 2));
    for (int ch = 0; ch < 16; ++ch) {
        const std::vector<std::int16_t> tone = vt::sdiTone(layout, ch);
        // Pairs lie one after another, each interleaved left and right. With n = 1920, ch 5 is in
        // the pair starting at value 2 * 1920 * 2 = 7680, at the odd positions.
        const std::int16_t* pair = audio.data() + (ch / 2) * n * 2;
        // The tone runs on through the whole capture, so frame 2 is compared from sample 3840 on.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(pair[2 * i + ch % 2], tone[frame * n + i])
                << "frame " << frame << " channel " << ch;
    }
}

TEST(SdiReplay, FramesLoopAndACutLastFrameIsSkipped) {
    const vt::SdiCaptureLayout layout{1, SampleWidth::Bits16, 3};
    vt::TempDir dir;
    const vt::fs::path file = dir / "cut.dtsdi";
    vt::makeSdiCapture(file, layout);
    {
        // Appends a partial fourth frame. The block closes the stream, so the bytes are in the
        // file before the replay opens it.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        const std::string half(1080000, '\x7F');
        out.write(half.data(), static_cast<std::streamsize>(half.size()));
    }
    SdiCaptureReplay replay;
    ASSERT_EQ(replay.ReadDtSdiFile(file.string()), kIoStd625);
    EXPECT_EQ(replay.formatIndex(), kSdiMode625);
    EXPECT_EQ(replay.samplesPerFrame(), 1920);

    const std::string pictures = vt::readFile(vt::sdiPictures(layout));
    const int pictureBytes = 720 * 576 * 2;
    std::vector<int> results;
    // Eight reads make two rounds of three whole frames and one failed read, which shows that
    // reading starts over after the end.
    for (int read = 0; read < 8; ++read) {
        int bytes = -5;
        const int r = replay.ReadSdiFrame(&bytes);
        results.push_back(r);
        if (r != 0) {
            // The -5 set before the call must be overwritten even on failure, so callers never see
            // a stale size.
            EXPECT_EQ(bytes, 0);
            continue;
        }
        // Every fourth read fails and is skipped above, so reads 4, 5 and 6 map back to frames 0,
        // 1 and 2.
        const int frame = read % 4;
        ASSERT_EQ(bytes, pictureBytes);
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(bytes));
        // The custom I/O takes the frame in two reads; a third finds nothing left.
        ASSERT_EQ(replay.slot().GetVideo(picture.data(), 1000), 1000);
        // Asks for a full picture though 1000 bytes are already taken; the slot hands out just the
        // remaining 828440 of 829440.
        ASSERT_EQ(replay.slot().GetVideo(picture.data() + 1000, bytes), bytes - 1000);
        EXPECT_EQ(replay.slot().GetVideo(picture.data(), bytes), 0);
        ASSERT_EQ(std::memcmp(picture.data(), pictures.data() + frame * pictureBytes, pictureBytes),
                  0)
            << frame;

        std::vector<std::int16_t> audio(static_cast<std::size_t>(replay.slot().audioBytes() / 2));
        // Audio is handed over whole or not at all, unlike the picture. A buffer of 100 bytes gets
        // nothing and uses nothing up, so the next call still receives all 61440 bytes.
        EXPECT_EQ(replay.slot().GetAudio(reinterpret_cast<std::uint8_t*>(audio.data()), 100), 0);
        ASSERT_EQ(replay.slot().GetAudio(reinterpret_cast<std::uint8_t*>(audio.data()),
                                         replay.slot().audioBytes()),
                  8 * 1920 * 4);
        expectTones(layout, audio, frame);
    }
    // The end is reported once as -1, and the following read delivers the first frame again. The
    // cut frame shows up neither as a picture nor as an extra failure.
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, -1, 0, 0, 0, -1}));
}

TEST(SdiReplay, TenBitHdFramesReplayExactly) {
    const vt::SdiCaptureLayout layout{16, SampleWidth::Bits10, 2};
    vt::TempDir dir;
    const vt::fs::path file = dir / "hd.dtsdi";
    vt::makeSdiCapture(file, layout);
    SdiCaptureReplay replay;
    ASSERT_EQ(replay.ReadDtSdiFile(file.string()), 61);
    const std::string pictures = vt::readFile(vt::sdiPictures(layout));
    const int pictureBytes = 1920 * 1080 * 2;
    for (int frame = 0; frame < 2; ++frame) {
        int bytes = 0;
        ASSERT_EQ(replay.ReadSdiFrame(&bytes), 0);
        ASSERT_EQ(bytes, pictureBytes);
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(bytes));
        ASSERT_EQ(replay.slot().GetVideo(picture.data(), bytes), bytes);
        ASSERT_EQ(std::memcmp(picture.data(), pictures.data() + frame * pictureBytes, pictureBytes),
                  0)
            << frame;
        std::vector<std::int16_t> audio(static_cast<std::size_t>(replay.slot().audioBytes() / 2));
        // The result needs no check: the buffer starts as zeros, so audio that was not delivered
        // would differ from the tones.
        replay.slot().GetAudio(reinterpret_cast<std::uint8_t*>(audio.data()),
                               replay.slot().audioBytes());
        expectTones(layout, audio, frame);
    }
}

TEST(SdiReplay, FilesWithoutAPictureFormatAreRefused) {
    vt::TempDir dir;
    for (const auto& c : vt::unusableCaptures()) {
        const vt::fs::path file = dir / (std::string(c.name) + ".dtsdi");
        vt::makeCaptureHead(file, c.head);
        // A new replay for each file keeps the outcome of one open from affecting the next.
        SdiCaptureReplay replay;
        EXPECT_EQ(replay.ReadDtSdiFile(file.string()), kCaptureInvalid) << c.name;
        int bytes = 1;
        // Reading after a refused open must fail cleanly and set the size to 0, replacing the 1
        // stored above.
        EXPECT_EQ(replay.ReadSdiFrame(&bytes), -1) << c.name;
        EXPECT_EQ(bytes, 0);
    }
    SdiCaptureReplay replay;
    // A file that does not exist gives the same code as one with an unusable head.
    EXPECT_EQ(replay.ReadDtSdiFile((dir / "missing.dtsdi").string()), kCaptureInvalid);
}

TEST(SdiReplay, SlotRefusesWhatDoesNotFit) {
    SdiFrameSlot slot;
    ASSERT_EQ(slot.Open(4096), 0);
    std::vector<std::uint8_t> big(8192, 1);
    // Picture and audio share the slot's space: each 4000 bytes would fit into 4096, but the 8000
    // together do not.
    EXPECT_EQ(slot.Put(big.data(), 4000, big.data(), 4000), -1);
    EXPECT_EQ(slot.Put(big.data(), 100, big.data(), -1), -1);
    // A null audio pointer is accepted when its size is 0. Success returns the fixed record span,
    // not the 100 bytes stored.
    EXPECT_EQ(slot.Put(big.data(), 100, nullptr, 0), SdiFrameSlot::kRecordSpan);
    EXPECT_EQ(slot.videoBytes(), 100);
    // The stored record has no audio, so even a large enough buffer receives 0 bytes.
    EXPECT_EQ(slot.GetAudio(big.data(), 8192), 0);
}

}  // namespace
