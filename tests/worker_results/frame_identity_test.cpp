// Frame identity: the CRC of a frame, its timestamp, counting inside the segment window,
// the key-frame seek history and the progress figure.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>

#include "FrameBookkeeping.h"
#include "FrameCrc.h"
#include "OwnedFrame.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace vontrix::worker;

namespace {

// Every plane is filled with 0x80 over its full line step, so padding has known content too.
// Chroma planes have half the lines, rounded up. An alignment of 1 gives lines without padding.
Frame grayFrame(int w, int h, int align = 64) {
    Frame f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(av_frame_get_buffer(f.get(), align), 0);
    for (int p = 0; p < 3; ++p)
        std::memset(f->data[p], 0x80, size_t(f->linesize[p]) * size_t(p ? (h + 1) / 2 : h));
    return f;
}

TEST(FrameCrc, MatchesTheStandardCheckValue) {
    const char* text = "123456789";
    // A start value that is no expected result shows that the call really writes it.
    uint32_t stored = 7;
    EXPECT_EQ(crc32_update(reinterpret_cast<const uint8_t*>(text), 9, 1, 9, &stored), 0xCBF43926u);
    EXPECT_EQ(stored, 0xCBF43926u);
    // The same bytes as three lines of three, 4 bytes apart.
    const char* spaced = "123x456x789";
    // The line step of 4 jumps over each x, so the CRC runs on from line to line over the picture
    // bytes alone.
    EXPECT_EQ(crc32_update(reinterpret_cast<const uint8_t*>(spaced), 3, 3, 4, nullptr),
              0xCBF43926u);
    // Without data the returned value is 1 while the stored CRC becomes 0, so callers must not
    // expect the two to agree here.
    EXPECT_EQ(crc32_update(nullptr, 10, 2, 10, &stored), 1u);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(crc32_update(reinterpret_cast<const uint8_t*>(text), 0, 1, 9, nullptr), 1u);
}

TEST(FrameCrc, CoversCentreToLowerRightOfAFullHdFrame) {
    Frame f = grayFrame(1920, 1080, 1);
    // The pokes below compute offsets as row x 1920 + column, which holds only without padding.
    ASSERT_EQ(f->linesize[0], 1920);
    const uint32_t base = frameCrc(f.get());

    const struct {
        int row, col;
        bool changes;
    } pokes[] = {{540, 960, true},  {1079, 1919, true}, {800, 1500, true}, {539, 1919, false},
                 {540, 959, false}, {0, 0, false},      {1079, 959, false}};
    for (const auto& p : pokes) {
        // A new frame for each poke keeps the difference from the base to a single pixel.
        Frame g = grayFrame(1920, 1080, 1);
        g->data[0][p.row * 1920 + p.col] = 1;
        EXPECT_EQ(frameCrc(g.get()) != base, p.changes) << p.row << "," << p.col;
    }
    // Chroma never takes part.
    f->data[1][100] = 3;
    EXPECT_EQ(frameCrc(f.get()), base);
}

TEST(FrameCrc, NarrowPaddedAndUpsideDownFramesStayInside) {
    EXPECT_EQ(frameCrc(grayFrame(1, 16).get()), 1u);
    // Line steps wider than the picture and negative steps never read outside the plane
    // (AddressSanitizer watches the reads).
    for (int w : {3, 100, 719}) {
        Frame f = grayFrame(w, 37, 64);
        EXPECT_NE(frameCrc(f.get()), 1u);
        const int h = f->height;
        // An upside-down picture starts at its last line and steps backwards: with 37 lines of 64
        // bytes, the pointer moves 36 x 64 = 2304 bytes forward.
        f->data[0] += ptrdiff_t(h - 1) * f->linesize[0];
        f->linesize[0] = -f->linesize[0];
        frameCrc(f.get());
        // The step is made positive again first, because the next line uses it to move the pointer
        // back by the same distance.
        f->linesize[0] = -f->linesize[0];
        f->data[0] -= ptrdiff_t(h - 1) * f->linesize[0];
    }
}

TEST(FrameIdentity, TimestampsCountingAndSeekPositions) {
    FrameBookkeeper book;
    SegmentWindow all;
    FrameFacts facts;
    facts.frame_rate = AVRational{25, 1};
    Frame f = grayFrame(64, 48);
    // A non-zero entry is a key frame at that byte position; zero stands for a frame in between,
    // which gets position 100 + n and must not enter the seek history.
    const int64_t keyPositions[] = {1000, 0, 0, 5000, 0, 9000, 0, 13000};
    int64_t seen[8] = {};
    for (int n = 0; n < 8; ++n) {
        f->key_frame = keyPositions[n] != 0;
        f->pict_type = f->key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
        facts.position = keyPositions[n] ? keyPositions[n] : 100 + n;
        facts.packet_size = 10 + n;
        const FrameIdentity id = book.identify(f.get(), facts, all);
        EXPECT_EQ(id.column[0], n);
        // At 25 frames per second a frame lasts 40 ms, so the time is derived from the frame
        // number.
        EXPECT_EQ(id.column[1], 40 * n);  // no presentation time at 25/1
        EXPECT_FALSE(id.used_pts);
        EXPECT_EQ(id.column[2], f->key_frame);
        EXPECT_EQ(id.column[3], f->pict_type);
        EXPECT_EQ(id.column[4], 10 + n);
        EXPECT_EQ(id.column[6], frameCrc(f.get()));
        seen[n] = id.column[5];
    }
    // Column 5 is the key frame two key frames before the newest one.
    const int64_t expected[] = {0, 0, 0, 0, 0, 1000, 1000, 5000};
    // Key frames come at n = 0, 3, 5 and 7. The value stays 0 until the third, at n = 5, which
    // gives 1000; the fourth, at n = 7, moves it on to 5000.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(seen[n], expected[n]) << n;

    facts.pts_seconds = 12.3456;
    // Seconds become milliseconds, rounded to the nearest: 12345.6 gives 12346.
    EXPECT_EQ(book.identify(f.get(), facts, all).column[1], 12346);
    facts.pts_seconds = static_cast<double>(INT64_MIN);
    facts.frame_rate = AVRational{0, 1};
    // This is the tenth call on the same bookkeeper, hence number 9.
    EXPECT_EQ(book.identify(f.get(), facts, all).column[1], 9);  // no rate either: n
}

TEST(FrameIdentity, FramesOutsideTheSegmentAreNotCounted) {
    FrameBookkeeper book;
    // Start and length are in microseconds, so the window runs from 10 s to 15 s, both ends
    // included. Frames before it get -1, and later ones repeat the last number, 2.
    SegmentWindow window{10'000'000, 5'000'000};
    Frame f = grayFrame(16, 16);
    FrameFacts facts;
    const struct {
        double pts;
        int64_t number;
    } frames[] = {{9.0, -1}, {9.999, -1}, {10.0, 0}, {12.5, 1}, {15.0, 2}, {15.001, 2}, {20.0, 2}};
    for (const auto& fr : frames) {
        facts.pts_seconds = fr.pts;
        EXPECT_EQ(book.identify(f.get(), facts, window).column[0], fr.number) << fr.pts;
    }
    // This check takes milliseconds, unlike the window's own fields.
    EXPECT_TRUE(window.passed(15001));
    EXPECT_FALSE(window.passed(15000));
    // A default window has no bounds: it contains even negative times and is never passed.
    EXPECT_TRUE(SegmentWindow{}.contains(-5));
    EXPECT_FALSE(SegmentWindow{}.passed(INT64_MAX));
}

TEST(FrameIdentity, ProgressFigures) {
    const struct {
        ProgressSource source;
        int32_t percent;
    } cases[] = {
        {{.frame = 100, .position = 250'000, .input_size = 1'000'000}, 25},
        {{.frame = 0, .position = 5, .input_size = 0}, 0},
        {{.frame = 0, .position = 2'000'000, .input_size = 1'000'000}, 100},
        {{.frame = 0,
          .position = 750'000,
          .input_size = 1'000'000,
          .processes_per_file = 4,
          .chunk_start = 500'000},
         100},
        {{.frame = 0,
          .position = 600'000,
          .input_size = 1'000'000,
          .processes_per_file = 4,
          .chunk_start = 500'000},
         40},
        {{.frame = 500, .dektec = true, .dektec_duration_s = 40, .frame_rate = {25, 1}}, 50},
        {{.frame = 500, .dektec = true, .dektec_duration_s = 0, .frame_rate = {25, 1}}, 0},
        {{.frame = 30, .image_sequence = true, .sequence_frames = 120}, 25},
    };
    // With four processes per file each chunk is 250,000 bytes, so position 600,000 in the chunk
    // from 500,000 is 40 percent. For dektec input, 500 frames at 25 per second are 20 of 40
    // seconds, or 50 percent. An unknown size or duration gives 0, and a position past the end
    // stops at 100.
    for (const auto& c : cases) EXPECT_EQ(progressPercent(c.source), c.percent);
    EXPECT_TRUE(progressDue(0));
    EXPECT_TRUE(progressDue(200));
    EXPECT_FALSE(progressDue(199));
}

}  // namespace
